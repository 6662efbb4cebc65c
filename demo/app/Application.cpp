#include "Application.h"

#include "OleErrors.h"

#include <QMessageBox>

#include <new>

namespace Application {

namespace {

QString& title()
{
	static QString t;
	return t;
}

} // namespace

QString Title()
{
	return title();
}

void setTitle(const QString& value)
{
	title() = value;
}

void ShowMessage(const QString& text)
{
	// No parent: the box is centred on the screen and blocks the whole application.
	QMessageBox box(QMessageBox::NoIcon, Title(), text, QMessageBox::Ok);
	box.exec();
}

QString ErrorBoxText(const QString& message)
{
	if (!message.isEmpty() && !message.endsWith(QLatin1Char('.')))
		return message + QLatin1Char('.');
	return message;
}

void ShowException(const QString& message)
{
	QMessageBox box(QMessageBox::Critical, Title(), ErrorBoxText(message), QMessageBox::Ok);
	box.exec();
}

void HandleException(std::exception_ptr error)
{
	QString message;
	try {
		std::rethrow_exception(error);
	} catch (const Exception& e) {
		message = e.message();
	} catch (const std::bad_alloc&) {
		message = QStringLiteral("Out of memory");
	} catch (const std::exception& e) {
		message = QString::fromUtf8(e.what());
	} catch (...) {
		message = QStringLiteral("Unknown error");
	}
	ShowException(message);
}

} // namespace Application

// OrvikDemo with the stand-in control from the build's component registry, driven by
// clicks like a user's: the pictures and the PDF must appear on the emulated drive C:.
#include "Main.h"
#include "Startup.h"

#include "kitcom/Com.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QImageReader>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

bool waitUntil(const std::function<bool()>& condition, int milliseconds)
{
	QDeadlineTimer deadline(milliseconds);
	while (!condition()) {
		if (deadline.hasExpired())
			return false;
		QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
	}
	return true;
}

QPushButton* button(QWidget* form, const QString& caption)
{
	for (QPushButton* b : form->findChildren<QPushButton*>())
		if (b->text() == caption)
			return b;
	return nullptr;
}

// Clicks a button; any message box the click opens is read and closed, as a user would.
QStringList click(QWidget* form, const QString& caption)
{
	QStringList shown;
	QTimer closer;
	QObject::connect(&closer, &QTimer::timeout, [&] {
		if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
			shown.append(box->text());
			box->accept();
		}
	});
	closer.start(50);
	QPushButton* target = button(form, caption);
	EXPECT_NE(target, nullptr) << caption.toStdString();
	if (target)
		QTest::mouseClick(target, Qt::LeftButton);
	QCoreApplication::processEvents();
	return shown;
}

QByteArray readAll(const QString& path)
{
	QFile f(path);
	return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(DemoWithStandIn, SavesAColourPictureAndMergesAPdf)
{
	QTemporaryDir drive;
	ASSERT_TRUE(drive.isValid());
	qputenv("ORVIK_DRIVE_C", drive.path().toUtf8());
	qputenv("ORVIK_COMPONENTS", STANDIN_REGISTRY);

	auto form = CreateMainForm();
	ASSERT_NE(form, nullptr);
	form->show();
	ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
	EXPECT_TRUE(form->windowTitle().endsWith(QStringLiteral("(stand-in)"))) << form->windowTitle().toStdString();

	EXPECT_TRUE(click(form.get(), QStringLiteral("开始")).isEmpty());
	QWidget* live = nullptr;
	for (QWidget* w : form->findChildren<QWidget*>())
		if (QByteArray(w->metaObject()->className()) == "standin::LiveView")
			live = w;
	ASSERT_NE(live, nullptr);
	EXPECT_TRUE(waitUntil([&] { return live->grab().toImage().pixel(live->width() / 2, live->height() / 2) != qRgb(40, 40, 44); }, 10000))
		<< "the live picture never reached the window";
	form->grab().save(QStringLiteral(STANDIN_SCREENSHOT)); // for people to look at, not checked
	EXPECT_TRUE(click(form.get(), QStringLiteral("保存彩色")).isEmpty());
	const QString colour = drive.filePath(QStringLiteral("彩色.jpg"));
	QImageReader reader(colour);
	EXPECT_EQ(reader.format(), QByteArray("jpeg"));
	const QImage picture = reader.read();
	EXPECT_EQ(picture.size(), QSize(1280, 720));
	EXPECT_FALSE(picture.isGrayscale());

	// The three pictures of the PDF are ones the user took before.
	for (const char* name : {"1.jpg", "2.jpg", "3.jpg"})
		ASSERT_TRUE(QFile::copy(colour, drive.filePath(QString::fromLatin1(name))));
	const QStringList shown = click(form.get(), QStringLiteral("合并PDF"));
	EXPECT_EQ(shown, QStringList{QStringLiteral("0")});
	const QByteArray pdf = readAll(drive.filePath(QStringLiteral("ok.pdf")));
	EXPECT_TRUE(pdf.startsWith("%PDF-"));
	EXPECT_TRUE(pdf.contains("/Count 3"));

	// A failing operation reaches the user as the control's own description.
	ASSERT_TRUE(QFile::remove(drive.filePath(QStringLiteral("2.jpg"))));
	const QStringList failure = click(form.get(), QStringLiteral("合并PDF"));
	ASSERT_EQ(failure.size(), 1);
	EXPECT_TRUE(failure[0].contains(QStringLiteral("c:\\2.jpg"))) << failure[0].toStdString();

	form.reset();
	qunsetenv("ORVIK_COMPONENTS");
	qunsetenv("ORVIK_DRIVE_C");
}

int main(int argc, char** argv)
{
	::testing::InitGoogleTest(&argc, argv);
	const bool apartment = kitcom::Succeeded(CoInitialize(nullptr));
	int code = 0;
	{
		QApplication app(argc, argv);
		InitializeApplication();
		code = RUN_ALL_TESTS();
	}
	if (apartment)
		CoUninitialize();
	return code;
}

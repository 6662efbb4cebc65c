#include "Startup.h"

#include "Application.h"
#include "Main.h"
#include "OleControl.h"

#include "kitcom/Com.h"

#include <QApplication>
#include <QIcon>

#ifndef ORVIKDEMO_VERSION
#error "the build defines ORVIKDEMO_VERSION"
#endif

void InitializeApplication()
{
	// The resources sit in a static library, where nothing else would pull them in.
	Q_INIT_RESOURCE(OrvikDemo);
	QCoreApplication::setOrganizationName(QStringLiteral("Orvik"));
	QCoreApplication::setApplicationName(QStringLiteral("OrvikDemo"));
	QCoreApplication::setApplicationVersion(QStringLiteral(ORVIKDEMO_VERSION));
	QApplication::setWindowIcon(QIcon(QStringLiteral(":/OrvikDemo.png")));
	QGuiApplication::setDesktopFileName(QStringLiteral("orvikdemo"));
	Application::setTitle(QStringLiteral("Orvik控件演示 Tessel"));
	TOleControl::setErrorReporter(&Application::HandleException);
}

std::unique_ptr<TForm1> CreateMainForm()
{
	try {
		auto form = std::make_unique<TForm1>();
		Form1 = form.get();
		return form;
	} catch (...) {
		Application::HandleException(std::current_exception());
		return nullptr;
	}
}

int RunOrvikDemo()
{
	const bool apartment = kitcom::Succeeded(CoInitialize(nullptr));
	InitializeApplication();
	int code = 1;
	if (auto form = CreateMainForm()) {
		form->show();
		code = QApplication::exec();
	}
	if (apartment)
		CoUninitialize();
	return code;
}

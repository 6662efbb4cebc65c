// main() of the demo's window tests: one application object per process, the tests'
// component registry, and settings kept in a folder of this process only.
#include "Startup.h"

#include "kitcom/Com.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdlib>

int main(int argc, char** argv)
{
	testing::InitGoogleTest(&argc, argv);
	if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
		qputenv("QT_QPA_PLATFORM", "offscreen");
	if (qEnvironmentVariableIsEmpty("ORVIK_COMPONENTS"))
		qputenv("ORVIK_COMPONENTS", DEMO_TEST_REGISTRY);
	QApplication app(argc, argv);
	QTemporaryDir settings;
	QSettings::setDefaultFormat(QSettings::IniFormat);
	QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
	CoInitialize(nullptr);
	InitializeApplication();
	const int result = RUN_ALL_TESTS();
	CoUninitialize();
	return result;
}

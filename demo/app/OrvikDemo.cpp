// OrvikDemo: one window with a button for each operation of the capture control.
#include "Startup.h"

#include <QApplication>

int main(int argc, char* argv[])
{
	QApplication app(argc, argv);
	return RunOrvikDemo();
}

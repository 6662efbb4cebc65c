#pragma once

// Serial lines on Windows: \\.\COMn devices with overlapped I/O, and GetTickCount.

#include "serial/serial_line.h"

#include <string>
#include <vector>

namespace idreader {

SerialLineOpener& Win32SerialLines();
Clock& TickCountClock();
// "\\.\COMn".
std::string ComDevicePath(int com_number);
// COM1 to COM16 as far as the system has them now (its DOS device names), ascending.
std::vector<int> PresentComPorts();

}  // namespace idreader

// Device facts on Windows: a trial open as the library does it (exclusive), its error, and the
// COM ports the system's device names show. Windows names no holder of a port, and a second
// opener of a held port gets "access denied".
#include "port_facts.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

DeviceFacts InspectSerialDevice(const std::string& path)
{
	DeviceFacts facts;
	const HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
	                                    FILE_FLAG_OVERLAPPED, nullptr);
	if (handle == INVALID_HANDLE_VALUE) {
		facts.error = static_cast<int>(::GetLastError());
		switch (facts.error) {
		case ERROR_FILE_NOT_FOUND:
		case ERROR_PATH_NOT_FOUND:
		case ERROR_INVALID_NAME:
		case ERROR_BAD_UNIT:
		case ERROR_DEV_NOT_EXIST:
			facts.state = DeviceState::kMissing;
			break;
		case ERROR_ACCESS_DENIED:
			facts.state = DeviceState::kPermissionDenied;
			break;
		case ERROR_SHARING_VIOLATION:
		case ERROR_BUSY:
			facts.state = DeviceState::kBusy;
			break;
		default:
			facts.state = DeviceState::kOtherError;
			break;
		}
		return facts;
	}
	DCB dcb{};
	dcb.DCBlength = sizeof dcb;
	facts.state = ::GetFileType(handle) == FILE_TYPE_CHAR && ::GetCommState(handle, &dcb) ? DeviceState::kOpenable
	                                                                                       : DeviceState::kNotTerminal;
	::CloseHandle(handle);
	return facts;
}

std::vector<std::string> ListSerialCandidates()
{
	// Every device name at once: NUL-separated, the list ending in an empty name.
	std::vector<char> names(64 * 1024);
	DWORD length = 0;
	while ((length = ::QueryDosDeviceA(nullptr, names.data(), static_cast<DWORD>(names.size()))) == 0 &&
	       ::GetLastError() == ERROR_INSUFFICIENT_BUFFER && names.size() < (std::size_t{16} << 20))
		names.resize(names.size() * 2);
	std::vector<int> ports;
	for (std::size_t at = 0; at < length && names[at] != '\0';) {
		const std::string name(names.data() + at);
		at += name.size() + 1;
		if (name.size() < 4 || name.size() > 6 || (name.compare(0, 3, "COM") != 0 && name.compare(0, 3, "com") != 0) ||
		    name.find_first_not_of("0123456789", 3) != std::string::npos)
			continue;
		if (const int port = std::atoi(name.c_str() + 3); port > 0 && std::find(ports.begin(), ports.end(), port) == ports.end())
			ports.push_back(port);
	}
	std::sort(ports.begin(), ports.end());
	std::vector<std::string> found;
	for (int port : ports)
		found.push_back("COM" + std::to_string(port));
	return found;
}

std::string AccountName()
{
	char name[257];
	DWORD size = sizeof name;
	return ::GetUserNameA(name, &size) ? std::string(name) : std::string();
}

std::string ErrorText(int error)
{
	char* text = nullptr;
	const DWORD length = ::FormatMessageA(
	    FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
	    static_cast<DWORD>(error), 0, reinterpret_cast<char*>(&text), 0, nullptr);
	std::string message = length && text ? std::string(text, length) : "error " + std::to_string(error);
	if (text)
		::LocalFree(text);
	while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.'))
		message.pop_back();
	return message;
}

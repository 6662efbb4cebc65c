// Device facts on Windows: the library's error of the open, and the COM ports it lists.
// Windows names no holder of a port, and a second opener of a held port gets "access denied".
#include "port_facts.h"

#include "reader_list.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

DeviceFacts InspectSerialDevice(const std::string& /*path*/, int error)
{
	DeviceFacts facts;
	facts.error = error;
	switch (error) {
	case 0:
		facts.state = DeviceState::kNoSystemError;
		break;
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
	case ERROR_INVALID_FUNCTION:
	case ERROR_NOT_SUPPORTED:
		facts.state = DeviceState::kNotTerminal;
		break;
	default:
		facts.state = DeviceState::kOtherError;
		break;
	}
	return facts;
}

// The COM ports the library lists: the ones the system has now.
std::vector<std::string> ListSerialCandidates()
{
	std::vector<std::string> found;
	for (const idreader_reader& port : ListReaders().serial)
		found.push_back("COM" + std::to_string(port.port));
	return found;
}

std::string AccountName()
{
	char name[257];
	DWORD size = sizeof name;
	return ::GetUserNameA(name, &size) ? std::string(name) : std::string();
}

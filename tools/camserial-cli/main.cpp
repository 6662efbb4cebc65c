// camserial: prints the document camera's serial number, or lists the cameras seen.

#include "camserial.h"

#include "camera_list.h"
#include "platform.h"

#include <cstdio>
#include <cstring>
#include <string>

#ifndef KIT_VERSION
#define KIT_VERSION "0"
#endif

namespace {

constexpr char kUsage[] =
    "Usage: camserial [--list]\n"
    "Print the serial number of the document camera (USB vendor 2b16 or 0ac8, product 3370).\n"
    "\n"
    "  --list      every video-input device seen, in the order they are examined, with its\n"
    "              device path and whether it is the camera used or why it was passed over\n"
    "  -h, --help  this text\n"
    "  --version   the tool's version\n"
    "\n"
    "Control characters in a serial number or a device path are shown as \\xNN.\n"
    "\n"
    "Exit status:\n"
    "  0  the serial number was printed (with --list: a camera can be read)\n"
    "  1  no camera was found, or the camera holds no serial number; the message on\n"
    "     standard error says which\n"
    "  2  usage error\n"
    "\n";

int List()
{
	std::vector<std::string> refused;
	const CameraListing listing = ListCameras(ListingDevices(refused));
	if (!listing.listed) {
		std::fprintf(stderr, "camserial: %s\n", listing.failure.c_str());
		return 1;
	}
	bool used = false;
	int number = 0;
	for (const SeenCamera& camera : listing.cameras) {
		std::printf("%d. %s\n   %s\n", ++number, camera.path.empty() ? "(no path)" : Escape(camera.path).c_str(),
		            camera.verdict.c_str());
		used = used || camera.used;
	}
	for (const std::string& node : refused)
		std::printf("%d. %s\n   passed over: this account may not open it, so it cannot be examined\n", ++number,
		            Escape(node).c_str());
	std::fflush(stdout);
	if (number == 0)
		std::fprintf(stderr, "camserial: no video-input device found\n");
	else if (!used)
		std::fprintf(stderr, "camserial: none of these is a document camera that can be read\n");
	if (!refused.empty())
		std::fprintf(stderr, "%s\n", kAccessHint);
	return used ? 0 : 1;
}

int PrintSerial()
{
	char serial[64] = {};
	CaptureStdout capture;
	const int result = GetSN(serial, sizeof serial);
	if (const std::string said = capture.text(); !said.empty())
		std::fprintf(stderr, "camserial: %s\n", Escape(said).c_str());
	if (result != 1) {
		std::fprintf(stderr,
		             "camserial: no document camera found (USB vendor 2b16 or 0ac8, product 3370)\n"
		             "'camserial --list' shows the video-input devices seen and why each was passed over.\n");
		return 1;
	}
	if (serial[0] == '\0') {
		std::fprintf(stderr, "camserial: the camera was found, but its flash holds no serial number\n");
		return 1;
	}
	std::printf("%s\n", Escape(serial).c_str());
	return 0;
}

}  // namespace

int main(int argc, char** argv)
{
	bool list = false;
	for (int i = 1; i < argc; ++i) {
		const std::string arg = argv[i];
		if (arg == "--help" || arg == "-h") {
			std::fputs(kUsage, stdout);
			std::fputs(kDeviceHelp, stdout);
			return 0;
		}
		if (arg == "--version") {
			std::puts("camserial (Orvik kit) " KIT_VERSION);
			return 0;
		}
		if (arg == "--list" || arg == "-l") {
			list = true;
			continue;
		}
		std::fprintf(stderr, "camserial: unknown argument: %s\nTry 'camserial --help'.\n", Escape(arg).c_str());
		return 2;
	}
	return list ? List() : PrintSerial();
}

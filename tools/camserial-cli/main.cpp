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

std::string Status(int status)
{
	char text[16];
	std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
	return text;
}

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
	std::vector<camserial_camera> cameras;
	if (!ListCameras(cameras)) {
		std::fprintf(stderr, "camserial: the video-input devices cannot be listed\n");
		return 1;
	}
	bool used = false;
	bool denied = false;
	int number = 0;
	for (const camserial_camera& camera : cameras) {
		std::string verdict = camserial_verdict_text(camera.verdict);
		switch (camera.verdict) {
		case CAMSERIAL_VERDICT_BIND_REFUSED:
			verdict += " (status " + Status(camera.status) + "); another program may hold it";
			break;
		case CAMSERIAL_VERDICT_PATH_UNREADABLE:
		case CAMSERIAL_VERDICT_ACCESS_DENIED:
			verdict += " (status " + Status(camera.status) + ")";
			break;
		default: break;
		}
		const std::string path(camera.path, strnlen(camera.path, sizeof camera.path));
		std::printf("%d. %s\n   %s\n", ++number, path.empty() ? "(no path)" : Escape(path).c_str(), verdict.c_str());
		used = used || camera.verdict == CAMSERIAL_VERDICT_USED;
		denied = denied || camera.verdict == CAMSERIAL_VERDICT_ACCESS_DENIED;
	}
	std::fflush(stdout);
	if (number == 0)
		std::fprintf(stderr, "camserial: no video-input device found\n");
	else if (!used)
		std::fprintf(stderr, "camserial: none of these is a document camera that can be read\n");
	if (denied && *kAccessHint)
		std::fprintf(stderr, "%s\n", kAccessHint);
	return used ? 0 : 1;
}

int PrintSerial()
{
	char serial[CAMSERIAL_SERIAL_SIZE] = {};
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

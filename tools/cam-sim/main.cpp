// cam-sim: serves one virtual document camera on a socket until SIGINT or SIGTERM, or "quit"
// on standard input; with --tcp also over loopback TCP, its port written to PORTFILE (for
// Windows builds; tools/tcp-relay). Lines on standard input change the camera while it
// serves; each is answered on standard output by "ok" or "error: WHY" once it has taken effect:
//   vendor absent|present|alternate     topology with|without|none
//   path-status N    bind-status N      busy N
//   silent-after N   (answers N more requests, then none; -1: answers again)
//   quit

#include "cam_sim.h"
#include "control_input.h"
#include "tcp_relay.h"

#include <cstdio>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void usage()
{
	std::fputs("usage: cam-sim --socket PATH [--serial TEXT] [--vendor absent|present|alternate]\n"
		   "               [--node N] [--topology with|without|none] [--path TEXT]\n"
		   "               [--bind-status N] [--path-status N] [--busy N] [--tcp PORTFILE] [--log]\n",
		   stderr);
}

#ifndef KIT_VERSION
#define KIT_VERSION "0"
#endif

constexpr char kHelp[] =
    "Usage: cam-sim --socket PATH [OPTIONS]\n"
    "Serve one virtual document camera on a socket until SIGINT or SIGTERM, for trying the\n"
    "camserial library and tool and for tests. Cameras are found as *.sock in the folder\n"
    "$CAMSERIAL_VIRTUAL_CAMERAS names.\n"
    "\n"
    "Options:\n"
    "  --socket PATH        the socket to listen on\n"
    "  --serial TEXT        the serial number in the camera's flash\n"
    "  --vendor absent|present|alternate\n"
    "                       which vendor register route the camera offers\n"
    "  --node N             the extension unit's node id\n"
    "  --topology with|without|none\n"
    "                       whether the camera's topology has the extension unit\n"
    "  --path TEXT          the device path it reports\n"
    "  --bind-status N      the status it answers a bind with\n"
    "  --path-status N      the status it answers a path read with\n"
    "  --busy N             ready tests that answer \"busy\" after each flash byte\n"
    "  --log                print the requests it received to standard error at the end\n"
    "  -h, --help           this text\n"
    "  --version            the simulator's version\n";

bool parseInt(const char *text, long long &value)
{
	char *end = nullptr;
	errno = 0;
	value = std::strtoll(text, &end, 0);
	return errno == 0 && end != text && *end == '\0';
}

bool parseVendor(const std::string &v, camsim::VendorRoute &route)
{
	if (v == "absent")
		route = camsim::VendorRoute::Absent;
	else if (v == "present")
		route = camsim::VendorRoute::Present;
	else if (v == "alternate")
		route = camsim::VendorRoute::AlternateOnly;
	else
		return false;
	return true;
}

bool parseTopology(const std::string &v, camsim::Topology &topology)
{
	if (v == "with")
		topology = camsim::Topology::WithNode;
	else if (v == "without")
		topology = camsim::Topology::WithoutNode;
	else if (v == "none")
		topology = camsim::Topology::None;
	else
		return false;
	return true;
}

// One control line: empty when it took effect, else why not.
std::string control(const std::string &line, camsim::VirtualCamera &camera)
{
	const size_t space = line.find(' ');
	const std::string name = line.substr(0, space);
	const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
	long long number = 0;
	const bool isNumber = parseInt(value.c_str(), number) && number >= INT32_MIN && number <= INT32_MAX;
	if (name == "vendor") {
		camsim::VendorRoute route;
		if (!parseVendor(value, route))
			return "bad vendor route " + value;
		camera.reconfigure([route](camsim::CameraConfig &c) { c.vendorRoute = route; });
	} else if (name == "topology") {
		camsim::Topology topology;
		if (!parseTopology(value, topology))
			return "bad topology " + value;
		camera.reconfigure([topology](camsim::CameraConfig &c) { c.topology = topology; });
	} else if ((name == "path-status" || name == "bind-status") && isNumber) {
		const auto status = static_cast<int32_t>(number);
		const bool path = name == "path-status";
		camera.reconfigure([status, path](camsim::CameraConfig &c) { (path ? c.pathStatus : c.bindStatus) = status; });
	} else if (name == "busy" && isNumber && number >= 0 && number <= 1000) {
		camera.reconfigure([number](camsim::CameraConfig &c) { c.busyTests = static_cast<int>(number); });
	} else if (name == "silent-after" && isNumber && number >= -1) {
		const size_t received = camera.requestCount();
		camera.reconfigure([number, received](camsim::CameraConfig &c) {
			c.answerLimit = number < 0 ? -1 : static_cast<int>(received + static_cast<size_t>(number));
		});
	} else {
		return "unknown command " + line;
	}
	return {};
}

} // namespace

int main(int argc, char **argv)
{
	camsim::CameraConfig config;
	std::string socketPath;
	std::string tcpPortFile;
	bool log = false;
	for (int i = 1; i < argc; ++i) {
		const std::string arg = argv[i];
		const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
		long long number = 0;
		auto needNumber = [&] { return value && parseInt(value, number); };
		if (arg == "--help" || arg == "-h") {
			std::fputs(kHelp, stdout);
			return 0;
		}
		if (arg == "--version") {
			std::puts("cam-sim (Orvik kit) " KIT_VERSION);
			return 0;
		}
		if (arg == "--log") {
			log = true;
			continue;
		}
		if (!value) {
			usage();
			return 2;
		}
		++i;
		if (arg == "--socket") {
			socketPath = value;
		} else if (arg == "--tcp") {
			tcpPortFile = value;
		} else if (arg == "--serial") {
			config.serial = camsim::CameraConfig::bytes(value);
		} else if (arg == "--path") {
			config.devicePath = value;
		} else if (arg == "--vendor") {
			if (!parseVendor(value, config.vendorRoute))
				return usage(), 2;
		} else if (arg == "--topology") {
			if (!parseTopology(value, config.topology))
				return usage(), 2;
		} else if (arg == "--node" && needNumber() && number >= 0 && number < 255) {
			config.extensionUnitNode = static_cast<uint32_t>(number);
		} else if (arg == "--bind-status" && needNumber()) {
			config.bindStatus = static_cast<int32_t>(number);
		} else if (arg == "--path-status" && needNumber()) {
			config.pathStatus = static_cast<int32_t>(number);
		} else if (arg == "--busy" && needNumber() && number >= 0 && number <= 1000) {
			config.busyTests = static_cast<int>(number);
		} else {
			usage();
			return 2;
		}
	}
	if (socketPath.empty()) {
		usage();
		return 2;
	}

	simcontrol::ControlInput controls;

	// Only a camera whose log is printed at the end keeps it: a long run would grow without end.
	config.keepLog = log;
	camsim::VirtualCamera camera(socketPath, config);
	if (!camera.start()) {
		std::fprintf(stderr, "cam-sim: cannot listen on %s: %s\n", socketPath.c_str(), std::strerror(errno));
		return 1;
	}
	tcprelay::TcpRelay tcp(socketPath, tcpPortFile);
	if (std::string error; !tcpPortFile.empty() && !tcp.start(&error)) {
		std::fprintf(stderr, "cam-sim: %s\n", error.c_str());
		return 1;
	}
	controls.serve([&camera](const std::string &line) -> std::string {
		const std::string error = control(line, camera);
		return error.empty() ? "ok" : "error: " + error;
	});
	tcp.stop();
	camera.stop();
	if (log)
		for (const std::string &line : camera.describedRequests())
			std::fprintf(stderr, "%s\n", line.c_str());
	return 0;
}

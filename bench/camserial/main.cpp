// Register requests and time of one GetSN per route, against an in-process virtual camera.

#include "cam_sim.h"
#include "discovery/linux_devices.h"
#include "registers/get_sn.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using camsim::CameraConfig;
using camsim::Topology;
using camsim::VendorRoute;

// One benchmark case: the label to print and the three camera settings that differ between cases.
struct Route {
	const char *name;
	VendorRoute vendor;
	Topology topology;
	uint32_t node;
};

size_t registerRequests(const camsim::VirtualCamera &camera)
{
	size_t count = 0;
	// The comparison adds 1 for a logged request whose op is 3 or higher; lower ones stay out of
	// the register figures.
	for (const camsim::Request &r : camera.requests())
		count += r.op >= 3;
	return count;
}

} // namespace

int main(int argc, char **argv)
{
	// atoi gives 0 for text that is no number; raising it to 1 keeps the divisions by calls below
	// valid.
	const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
	// mkdtemp replaces the X's in place, so this has to be a writable array.
	char pattern[] = "/tmp/camserial-bench-XXXXXX";
	if (!::mkdtemp(pattern))
		return 1;
	const std::string dir = pattern;
	std::filesystem::create_directory(dir + "/cameras");
	std::filesystem::create_directory(dir + "/root");

	const Route routes[] = {
		{"vendor, first set", VendorRoute::Present, Topology::WithNode, 4},
		{"vendor, second set", VendorRoute::AlternateOnly, Topology::WithNode, 4},
		{"extension unit, topology", VendorRoute::Absent, Topology::WithNode, 4},
		{"extension unit, candidate 2", VendorRoute::Absent, Topology::None, 2},
	};
	std::printf("%-28s %14s %16s %14s %14s\n", "route", "first call req", "requests/call", "time/call ms",
		    "us/request");
	for (const Route &route : routes) {
		CameraConfig config;
		config.vendorRoute = route.vendor;
		config.topology = route.topology;
		config.extensionUnitNode = route.node;
		camsim::VirtualCamera camera(dir + "/cameras/cam.sock", config);
		if (!camera.start())
			return 1;
		camserial::LinuxDiscoveryConfig discovery;
		discovery.virtualCameraFolder = dir + "/cameras";
		discovery.root = dir + "/root";
		discovery.isCaptureNode = [](const std::string &) { return false; };
		camserial::GetSnPlatform platform{camserial::MakeLinuxDeviceEnumeratorFactory(discovery),
						  [](std::string_view) {},
						  [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }};
		// New for each route but shared by its first and timed calls, so whatever GetSnWith keeps
		// in it shows as a difference between the two request columns.
		camserial::CameraState state;
		char out[21];
		if (camserial::GetSnWith(state, platform, out, sizeof out) != 1)
			return 1;
		// Counted before clearLog empties the log, so the average below covers the timed loop
		// alone.
		const size_t first = registerRequests(camera);
		camera.clearLog();
		const auto start = std::chrono::steady_clock::now();
		for (int i = 0; i < calls; ++i)
			camserial::GetSnWith(state, platform, out, sizeof out);
		const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		// With 200 calls, 1,000 register requests print as 5.
		const double perCall = static_cast<double>(registerRequests(camera)) / calls;
		// Two seconds for 200 calls print as 10 ms a call; if the log holds 4,000 requests, that
		// is 500 us each.
		std::printf("%-28s %14zu %16.0f %14.3f %14.2f\n", route.name, first, perCall, seconds * 1e3 / calls,
			    seconds * 1e6 / (static_cast<double>(camera.requests().size()) ));
		// The next route starts its camera on the same socket path, so this one has to stop first.
		camera.stop();
	}
	std::printf("(%d calls per route; requests are register requests, discovery's path and bind excluded;\n"
		    " us/request counts every request of the timed calls)\n",
		    calls);
	std::filesystem::remove_all(dir);
	return 0;
}

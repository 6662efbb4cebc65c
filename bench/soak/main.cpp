// bench_soak [FAULTED_CALLS] [SEED] [SERIAL_LANES]
//
// Defaults: 2000 faulted calls, seed 1, 4 serial lanes (0 gives their share to USB).
// A fault soak. Reader simulators on pseudo-terminals (one per serial lane, COM1 upwards), two
// virtual USB readers and a virtual camera run in processes of their own; libidreader and
// libcamserial are loaded as a caller loads them. Each round puts one random fault on one
// simulator (silence, truncation, a wrong check byte, noise, odd preambles, padding, hang-ups,
// unplug and replug, slow bytes; failing routes and a camera that falls silent), waits for the
// simulator's acknowledgement, makes one faulted call, clears the fault, and makes one clean
// call. Every result must be a designed code; a success must carry exactly what the simulator
// sent; a clean call after a fault must succeed. Descriptors and heap are compared before and
// after. Prints the counts per fault and outcome; exits non-zero on any broken rule.
#include "camserial.h"
#include "idreader.h"
#include "module.h"
#include "module_state.h"
#include "sim_process.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <filesystem>
#include <functional>
#include <fstream>
#include <malloc.h>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using soak::SimProcess;
using Bytes = std::vector<std::uint8_t>;

constexpr int kSuccess = 0x90;
constexpr int kCardFound = 0x9F;
const std::string kSerial = "ORV3370A24120001XY7Q";

struct Api {
	decltype(&SDT_OpenPort) openPort;
	decltype(&SDT_ClosePort) closePort;
	decltype(&SDT_GetSAMStatus) status;
	decltype(&SDT_GetSAMID) samId;
	decltype(&SDT_StartFindIDCard) find;
	decltype(&SDT_SelectIDCard) select;
	decltype(&SDT_ReadBaseMsg) readBase;
	decltype(&GetSN) getSn;
};
Api api;

// Counts per fault and outcome, and the broken rules with the first few examples.
class Tally {
public:
	void count(const std::string& fault, const std::string& outcome)
	{
		std::lock_guard lock(mutex_);
		++byFault_[fault][outcome];
		++faulted_;
	}
	void clean(bool ok, const std::string& after)
	{
		std::lock_guard lock(mutex_);
		++clean_;
		if (!ok) {
			++cleanFailed_;
			note("clean call failed after " + after);
		}
	}
	void broken(const std::string& what)
	{
		std::lock_guard lock(mutex_);
		++broken_;
		note(what);
	}
	long faulted() const
	{
		std::lock_guard lock(mutex_);
		return faulted_;
	}
	bool print() const
	{
		std::lock_guard lock(mutex_);
		std::printf("\n%-26s %8s  outcomes\n", "fault", "calls");
		for (const auto& [fault, outcomes] : byFault_) {
			long n = 0;
			std::string text;
			for (const auto& [outcome, count] : outcomes) {
				n += count;
				text += "  " + outcome + ": " + std::to_string(count);
			}
			std::printf("%-26s %8ld %s\n", fault.c_str(), n, text.c_str());
		}
		std::map<std::string, long> totals;
		for (const auto& [fault, outcomes] : byFault_)
			for (const auto& [outcome, count] : outcomes)
				totals[outcome] += count;
		std::printf("\nfaulted calls %ld; by outcome:", faulted_);
		for (const auto& [outcome, count] : totals)
			std::printf("  %s: %ld", outcome.c_str(), count);
		std::printf("\nclean calls after a fault %ld, failed %ld\n", clean_, cleanFailed_);
		std::printf("broken rules (undesigned code, success with wrong data) %ld\n", broken_);
		for (const std::string& n : notes_)
			std::printf("  %s\n", n.c_str());
		return broken_ == 0 && cleanFailed_ == 0;
	}

private:
	void note(const std::string& what)
	{
		if (notes_.size() < 30)
			notes_.push_back(what);
	}
	mutable std::mutex mutex_;
	std::map<std::string, std::map<std::string, long>> byFault_;
	long faulted_ = 0, clean_ = 0, cleanFailed_ = 0, broken_ = 0;
	std::vector<std::string> notes_;
};
Tally tally;

std::string Hex(const Bytes& bytes)
{
	std::string text;
	char two[3];
	for (std::uint8_t b : bytes) {
		std::snprintf(two, sizeof two, "%02X", b);
		text += two;
	}
	return text;
}

int CountDescriptors()
{
	int n = 0;
	if (DIR* dir = ::opendir("/proc/self/fd")) {
		while (::readdir(dir))
			++n;
		::closedir(dir);
	}
	return n;
}

std::size_t HeapInUse()
{
	return mallinfo2().uordblks;
}

// The settings file: COMn for each serial lane. Replaced whole, so a reader never sees half.
class Settings {
public:
	explicit Settings(std::string path) : path_(std::move(path)) {}
	void setPort(int com, const std::string& device)
	{
		std::lock_guard lock(mutex_);
		ports_[com] = device;
		const std::string temp = path_ + ".new";
		{
			std::ofstream out(temp);
			out << "[ports]\n";
			for (const auto& [n, path] : ports_)
				out << "COM" << n << "=" << path << "\n";
		}
		std::filesystem::rename(temp, path_);
	}

private:
	std::string path_;
	std::mutex mutex_;
	std::map<int, std::string> ports_;
};

// What a reader call gave, judged against what the simulator sent.
struct Call {
	int result = 0;
	bool rightData = true;
};

// The reader requests the soak makes; each knows what the simulator answers.
enum class Request { Status, SamId, BaseMessage };

struct Expected {
	int status = kSuccess;
	Bytes samId;
	Bytes text, photo;
};

Call MakeCall(Request request, int port, int openFlag, const Expected& expected)
{
	Call call;
	switch (request) {
	case Request::Status:
		call.result = api.status(port, openFlag);
		call.rightData = call.result == expected.status || call.result < 0x10;
		break;
	case Request::SamId: {
		Bytes id(16, 0xEE);
		call.result = api.samId(port, id.data(), openFlag);
		if (call.result == kSuccess)
			call.rightData = id == expected.samId;
		else
			call.rightData = call.result < 0x10;
		break;
	}
	case Request::BaseMessage: {
		Bytes text(256, 0xEE), photo(1024, 0xEE);
		unsigned textLength = 0, photoLength = 0;
		call.result = api.readBase(port, text.data(), &textLength, photo.data(), &photoLength, openFlag);
		if (call.result == kSuccess)
			call.rightData = textLength == expected.text.size() && photoLength == expected.photo.size() &&
			                 std::equal(expected.text.begin(), expected.text.end(), text.begin()) &&
			                 std::equal(expected.photo.begin(), expected.photo.end(), photo.begin());
		else
			call.rightData = call.result < 0x10;
		break;
	}
	}
	return call;
}

const char* RequestName(Request request)
{
	switch (request) {
	case Request::Status: return "status";
	case Request::SamId: return "samid";
	case Request::BaseMessage: return "base";
	}
	return "?";
}

// A reader simulator with what it answers.
struct Reader {
	SimProcess sim;
	Expected expected;
	std::vector<std::string> args;
	std::string device;
};

bool StartReader(Reader& reader)
{
	return reader.sim.start(SAM_SIM_PATH, reader.args, &reader.device);
}

// Who else has the reader's device open: pseudo-terminal numbers are one namespace for the
// whole machine, so a program elsewhere that reopens a vanished terminal's path can land on
// this soak's reader. Said with a failure so that such a clash is not taken for the library's.
std::string OtherHolders(const Reader& reader)
{
	if (reader.device.rfind("/dev/", 0) != 0)
		return {};
	std::string holders;
	for (const auto& process : std::filesystem::directory_iterator("/proc", std::filesystem::directory_options::skip_permission_denied)) {
		const std::string pid = process.path().filename();
		if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(::getpid()) ||
		    pid == std::to_string(reader.sim.pid()))
			continue;
		std::error_code error;
		for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", error)) {
			std::error_code linkError;
			if (std::filesystem::read_symlink(fd.path(), linkError) == reader.device) {
				std::ifstream comm(process.path() / "comm");
				std::string name;
				std::getline(comm, name);
				holders += " " + pid + " (" + name + ")";
				break;
			}
		}
	}
	return holders.empty() ? std::string() : " [" + reader.device + " also open in" + holders + "]";
}

std::string Outcome(int result)
{
	char text[16];
	std::snprintf(text, sizeof text, result >= 0x10 ? "0x%02X" : "%d", result);
	return text;
}

// One faulted call and the clean one after it on a reader. `allowed` are the failure codes
// the fault may give; a success must carry the simulator's data.
struct Round {
	std::string fault;           // as the tally names it
	std::vector<std::string> on; // control lines that put the fault on
	std::vector<std::string> off;
	std::vector<int> allowed;
	bool hangsUp = false;        // the reader is gone afterwards and comes back as a new one
	int settleMs = 0;            // time the simulator may still spend on the faulted answer
};

void RunRound(Reader& reader, int port, Request request, const Round& round, bool held, std::mt19937& rng,
              const std::function<bool()>& restart)
{
	const std::string label = round.fault + " (" + (port > 1000 ? "USB " : "serial ") + RequestName(request) +
	                          (held ? ", held open" : "") + ")";
	if (request == Request::BaseMessage) {
		// The card is found and selected cleanly first; the fault is on the read.
		Bytes scratch(8);
		api.find(port, scratch.data(), 1);
		api.select(port, scratch.data(), 1);
	}
	if (std::uniform_int_distribution<int>(0, 7)(rng) == 0) {
		reader.expected.status = reader.expected.status == kSuccess ? 0x60 : kSuccess;
		char line[16];
		std::snprintf(line, sizeof line, "status %02X", reader.expected.status);
		if (!reader.sim.control(line))
			tally.broken("simulator refused " + std::string(line));
	}
	if (held && api.openPort(port) != kSuccess) {
		tally.broken("cannot open port " + std::to_string(port) + " before " + label + OtherHolders(reader));
		return;
	}
	for (const std::string& line : round.on)
		if (!reader.sim.control(line))
			tally.broken("simulator refused " + line);
	const Call call = MakeCall(request, port, held ? 0 : 1, reader.expected);
	const bool designed = call.result == (request == Request::Status ? reader.expected.status : kSuccess) ||
	                      std::find(round.allowed.begin(), round.allowed.end(), call.result) != round.allowed.end();
	tally.count(round.fault, Outcome(call.result));
	if (!designed)
		tally.broken(label + ": undesigned result " + Outcome(call.result) + (call.result == 1 ? OtherHolders(reader) : ""));
	else if (!call.rightData)
		tally.broken(label + ": success with wrong data");
	if (round.settleMs > 0)
		std::this_thread::sleep_for(std::chrono::milliseconds(round.settleMs));
	for (const std::string& line : round.off)
		if (!reader.sim.control(line))
			tally.broken("simulator refused " + line);
	if (round.hangsUp || held)
		api.closePort(port);
	if (round.hangsUp && !restart()) {
		tally.broken("reader did not come back after " + label);
		return;
	}
	if (held && api.openPort(port) != kSuccess) {
		tally.clean(false, label + " (port did not reopen)" + OtherHolders(reader));
		return;
	}
	const Request check = std::uniform_int_distribution<int>(0, 1)(rng) ? Request::SamId : Request::Status;
	const Call clean = MakeCall(check, port, held ? 0 : 1, reader.expected);
	const int want = check == Request::Status ? reader.expected.status : kSuccess;
	tally.clean(clean.result == want && clean.rightData,
	            label + ": got " + Outcome(clean.result) + (clean.rightData ? "" : " with wrong data"));
	if (held)
		api.closePort(port);
}

std::string RandomHex(std::mt19937& rng, int count)
{
	Bytes bytes(static_cast<std::size_t>(count));
	for (auto& b : bytes)
		b = static_cast<std::uint8_t>(rng());
	return Hex(bytes);
}

// Faults of the module's answers, on both links.
Round AnswerFault(std::mt19937& rng, bool usb)
{
	auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
	const std::vector<int> failed = usb ? std::vector<int>{3} : std::vector<int>{2, 3};
	Round round;
	round.off = {"fault none"};
	switch (pick(0, 8)) {
	case 0:
		round.fault = "silence";
		round.allowed = failed;
		break;
	case 1: {
		const int n = pick(0, 24);
		round.fault = "partial";
		round.on = {"fault partial:" + std::to_string(n)};
		round.allowed = failed;
		break;
	}
	case 2:
		round.fault = "wrong-check";
		round.allowed = failed;
		break;
	case 3: {
		round.fault = "noise";
		round.on = {"fault noise:" + RandomHex(rng, pick(1, 6))};
		round.allowed = failed;
		break;
	}
	case 4: {
		static const char* kPreambles[] = {"AAAA9669", "AA559669", "AA9669", "AAAAAAAA9669", "55AA9669", "AAAAAA9669"};
		const char* preamble = kPreambles[pick(0, 5)];
		round.fault = std::string("preamble ") + preamble;
		round.on = {std::string("fault preamble:") + preamble};
		round.allowed = failed;
		break;
	}
	case 5: {
		round.fault = "pad";
		round.on = {"fault pad:" + std::to_string(pick(1, 400))};
		break;
	}
	case 6: {
		const int n = pick(0, 30);
		round.fault = usb ? "hang-up mid-answer" : "unplug mid-answer";
		round.on = {"fault unplug:" + std::to_string(n)};
		round.allowed = usb ? std::vector<int>{3} : std::vector<int>{2, 3};
		round.hangsUp = !usb;
		break;
	}
	default: {
		// Slow bytes: within the time rules, or past them. Only short answers are slowed.
		static const int kSlowMs[] = {5, 60, 250};
		const int ms = kSlowMs[pick(0, 2)];
		round.fault = "slow " + std::to_string(ms) + " ms";
		round.on = {"fault slow:" + std::to_string(ms)};
		round.allowed = failed;
		// The simulator may still be sending when the call gives up; its late bytes would
		// land in the next answer, which no receiver can tell apart. Wait them out.
		round.settleMs = usb ? 0 : 40 * ms;
		break;
	}
	}
	if (round.on.empty())
		round.on = {"fault " + round.fault};
	round.on.insert(round.on.begin(), "fault none");
	return round;
}

Request PickRequest(std::mt19937& rng, bool slowAllowed)
{
	const int n = std::uniform_int_distribution<int>(0, 9)(rng);
	if (n < 4)
		return Request::Status;
	if (n < 8 || !slowAllowed)
		return Request::SamId;
	return Request::BaseMessage;
}

Expected ExpectedFor(const std::string& samIdHex)
{
	Expected e;
	for (std::size_t i = 0; i < 16; ++i)
		e.samId.push_back(static_cast<std::uint8_t>(std::stoi(samIdHex.substr(2 * i, 2), nullptr, 16)));
	const samsim::CardState card;
	e.text = card.text;
	e.photo = card.photo;
	return e;
}

void SerialLane(int com, long rounds, unsigned seed, Settings& settings)
{
	std::mt19937 rng(seed);
	Reader reader;
	const std::string samId = RandomHex(rng, 16);
	reader.args = {"--baud", "115200", "--samid", samId};
	reader.expected = ExpectedFor(samId);
	auto restart = [&] {
		reader.sim.stop();
		if (!StartReader(reader))
			return false;
		settings.setPort(com, reader.device);
		reader.expected.status = kSuccess;
		return true;
	};
	if (!restart()) {
		tally.broken("serial reader " + std::to_string(com) + " did not start");
		return;
	}
	for (long i = 0; i < rounds; ++i) {
		Request request = PickRequest(rng, true);
		const Round round = AnswerFault(rng, false);
		// Slow bytes only on short answers: a whole card at a quarter second a byte takes minutes.
		if (round.settleMs > 0 && request == Request::BaseMessage)
			request = Request::SamId;
		const bool held = std::uniform_int_distribution<int>(0, 3)(rng) == 0;
		RunRound(reader, com, request, round, held, rng, restart);
	}
	reader.sim.stop();
}

void UsbLane(const std::string& folder, long rounds, unsigned seed)
{
	std::mt19937 rng(seed);
	Reader readers[2];
	for (int k = 0; k < 2; ++k) {
		const std::string samId = RandomHex(rng, 16);
		readers[k].args = {"--usb", folder + "/" + char('a' + k) + ".sock", "--samid", samId};
		readers[k].expected = ExpectedFor(samId);
		if (!StartReader(readers[k])) {
			tally.broken("USB reader did not start");
			return;
		}
	}
	auto none = [] { return true; };
	for (long i = 0; i < rounds; ++i) {
		const int k = std::uniform_int_distribution<int>(0, 1)(rng);
		Reader& reader = readers[k];
		const int port = 1001 + k;
		const Request request = PickRequest(rng, true);
		const bool held = std::uniform_int_distribution<int>(0, 3)(rng) == 0;
		Round round;
		const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
		if (kind < 6) {
			round = AnswerFault(rng, true);
			round.settleMs = 0;
		} else if (kind < 9) {
			static const char* kUsbFaults[] = {"short-header:4", "short-header:6", "fail:send-header", "fail:send-body",
			                                   "fail:read-header", "fail:read-body"};
			const std::string fault = kUsbFaults[std::uniform_int_distribution<int>(0, 5)(rng)];
			round.fault = "usb " + fault;
			round.on = {"usb-fault none", "usb-fault " + fault};
			round.off = {"usb-fault none"};
			round.allowed = {3};
		} else {
			// Unplugged: an open finds no reader for the slot (1), an open connection fails (3).
			round.fault = "unplug and replug";
			round.on = {"unplug"};
			round.off = {"plug"};
			round.allowed = {1, 3};
		}
		RunRound(reader, port, request, round, held, rng, none);
	}
	for (Reader& reader : readers)
		reader.sim.stop();
}

void CameraLane(const std::string& folder, long rounds, unsigned seed)
{
	std::mt19937 rng(seed);
	SimProcess camera;
	if (!camera.start(CAM_SIM_PATH, {"--socket", folder + "/camera.sock", "--serial", kSerial}, nullptr)) {
		tally.broken("camera simulator did not start");
		return;
	}
	// The first answered control line says the camera listens.
	if (!camera.control("busy 0"))
		tally.broken("camera simulator does not answer its control lines");
	char out[21];
	// The first call finds the extension unit, which the library then keeps.
	if (api.getSn(out, sizeof out) != 1 || out != kSerial)
		tally.broken("first GetSN did not read the serial");
	for (long i = 0; i < rounds; ++i) {
		auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
		std::string fault, on, off;
		bool noCamera = false, cut = false;
		switch (pick(0, 6)) {
		case 0: fault = "vendor route present"; on = "vendor present"; off = "vendor absent"; break;
		case 1: fault = "vendor route alternate"; on = "vendor alternate"; off = "vendor absent"; break;
		case 2: fault = "no topology"; on = "topology none"; off = "topology with"; break;
		case 3: fault = "path unreadable"; on = "path-status -2147023728"; off = "path-status 0"; noCamera = true; break;
		case 4: fault = "bind refused"; on = "bind-status 1"; off = "bind-status 0"; noCamera = true; break;
		case 5: fault = "busy controller"; on = "busy " + std::to_string(pick(1, 40)); off = "busy 0"; break;
		default: {
			const int answered = pick(0, 900);
			fault = "camera falls silent";
			on = "silent-after " + std::to_string(answered);
			off = "silent-after -1";
			// The path query and the bind are a camera's first two requests: silent before
			// them, it is not a camera GetSN can use.
			noCamera = answered < 2;
			cut = true;
			break;
		}
		}
		if (!camera.control(on))
			tally.broken("camera simulator refused " + on);
		std::memset(out, 0x7E, sizeof out);
		const int result = api.getSn(out, sizeof out);
		const std::string text(out, strnlen(out, sizeof out));
		bool designed;
		bool right = true;
		if (noCamera) {
			designed = result == -1;
		} else {
			designed = result == 1;
			// A read the silence cut gives no text at all, never a part of the serial.
			right = text == kSerial || (cut && text.empty());
		}
		tally.count("camera " + fault,
		            result == 1 ? (text == kSerial ? "serial" : text.empty() ? "empty" : "part of the serial")
		                        : std::to_string(result));
		if (!designed)
			tally.broken("camera " + fault + ": undesigned result " + std::to_string(result));
		else if (!right)
			tally.broken("camera " + fault + ": wrong serial \"" + text + "\"");
		if (!camera.control(off))
			tally.broken("camera simulator refused " + off);
		const int again = api.getSn(out, sizeof out);
		tally.clean(again == 1 && out == kSerial,
		            "camera " + fault + ": got " + std::to_string(again) + " \"" + std::string(out, strnlen(out, sizeof out)) + "\"");
	}
	camera.stop();
}

template <class F>
bool Bind(void* library, const char* name, F& f)
{
	f = reinterpret_cast<F>(dlsym(library, name));
	if (!f)
		std::fprintf(stderr, "no %s\n", name);
	return f != nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
	const long faulted = argc > 1 ? std::max(10L, std::atol(argv[1])) : 2000;
	const unsigned seed = argc > 2 ? static_cast<unsigned>(std::atol(argv[2])) : 1;
	const int serialLanes = argc > 3 ? std::clamp(std::atoi(argv[3]), 0, 15) : 4;

	char folder[] = "/tmp/idreader-soak-XXXXXX";
	if (!mkdtemp(folder))
		return 1;
	const std::string root = folder;
	std::filesystem::create_directories(root + "/readers");
	std::filesystem::create_directories(root + "/cameras");
	Settings settings(root + "/idreader.ini");
	settings.setPort(16, "/nonexistent");
	setenv("IDREADER_CONFIG", (root + "/idreader.ini").c_str(), 1);
	setenv("IDREADER_VIRTUAL_READERS", (root + "/readers").c_str(), 1);
	setenv("CAMSERIAL_VIRTUAL_CAMERAS", (root + "/cameras").c_str(), 1);

	void* reader = dlopen(IDREADER_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
	void* camera = dlopen(CAMSERIAL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
	if (!reader || !camera) {
		std::fprintf(stderr, "%s\n", dlerror());
		return 1;
	}
	if (!Bind(reader, "SDT_OpenPort", api.openPort) || !Bind(reader, "SDT_ClosePort", api.closePort) ||
	    !Bind(reader, "SDT_GetSAMStatus", api.status) || !Bind(reader, "SDT_GetSAMID", api.samId) ||
	    !Bind(reader, "SDT_StartFindIDCard", api.find) || !Bind(reader, "SDT_SelectIDCard", api.select) ||
	    !Bind(reader, "SDT_ReadBaseMsg", api.readBase) || !Bind(camera, "GetSN", api.getSn))
		return 1;

	// Warm up whatever the libraries and the C library set up once, then take the levels.
	char serial[21];
	api.getSn(serial, sizeof serial);
	std::printf("\n");
	api.status(16, 1);
	api.status(1001, 1);
	const int fdsBefore = CountDescriptors();
	const std::size_t heapBefore = HeapInUse();

	// With no serial lane the serial share goes to USB.
	const long serialRounds = serialLanes > 0 ? faulted / 2 : 0;
	const long usbRounds = serialLanes > 0 ? faulted * 35 / 100 : faulted * 85 / 100;
	const long cameraRounds = faulted - serialRounds - usbRounds;
	std::printf("fault soak: %ld faulted calls (serial %ld on %d lanes, USB %ld, camera %ld), seed %u\n", faulted,
	            serialRounds, serialLanes, usbRounds, cameraRounds, seed);
	std::fflush(stdout);
	const auto start = std::chrono::steady_clock::now();
	std::vector<std::thread> lanes;
	for (int k = 0; k < serialLanes; ++k) {
		const long share = serialRounds / serialLanes + (k < serialRounds % serialLanes ? 1 : 0);
		lanes.emplace_back(SerialLane, k + 1, share, seed * 100 + static_cast<unsigned>(k), std::ref(settings));
	}
	lanes.emplace_back(UsbLane, root + "/readers", usbRounds, seed * 100 + 50);
	lanes.emplace_back(CameraLane, root + "/cameras", cameraRounds, seed * 100 + 60);
	std::atomic<bool> done{false};
	std::thread progress([&] {
		while (!done) {
			for (int i = 0; i < 600 && !done; ++i)
				std::this_thread::sleep_for(std::chrono::milliseconds(100));
			if (!done) {
				std::printf("  ... %ld faulted calls so far\n", tally.faulted());
				std::fflush(stdout);
			}
		}
	});
	for (std::thread& lane : lanes)
		lane.join();
	done = true;
	progress.join();
	const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

	for (int port = 1; port <= 16; ++port)
		api.closePort(port);
	api.closePort(1001);
	api.closePort(1002);
	const int fdsAfter = CountDescriptors();
	const std::size_t heapAfter = HeapInUse();

	const bool rulesHeld = tally.print();
	// The library keeps the last camera it bound (its connection and receive buffer) by design.
	std::printf("\ndescriptors before %d, after %d (one of them the camera connection libcamserial keeps)\n",
	            fdsBefore, fdsAfter);
	std::printf("heap in use before %zu bytes, after %zu bytes (%+ld)\n", heapBefore, heapAfter,
	            static_cast<long>(heapAfter) - static_cast<long>(heapBefore));
	std::printf("wall time %.1f s\n", seconds);
	// The tally's own tables take a few kilobytes; a leak per call would take far more.
	const bool levels = fdsAfter == fdsBefore + 1 && heapAfter <= heapBefore + 256 * 1024;
	std::filesystem::remove_all(root);
	std::printf("%s\n", rulesHeld && levels ? "soak passed" : "soak FAILED");
	return rulesHeld && levels ? 0 : 1;
}

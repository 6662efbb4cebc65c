// bench_usb_scaling [ROUNDS] [DELAY_MS]
//
// Sixteen simulated USB readers (sam-sim --usb, each answer held DELAY_MS as a module at work,
// default 50), each in a process of its own. Prints the wall time of ROUNDS identity reads
// (default 20) on one reader alone, then of ROUNDS reads on each of the sixteen readers from
// sixteen threads at once, and their ratio; with per-port locking the readers overlap, so the
// ratio stays near 1 (target <= 1.3), where one lock for all ports would give about 16.
// Measured twice: reads that open and close the slot each time, and reads on open slots.
// Each read also costs about a millisecond of CPU in the library and the simulators; with
// short delays on a busy two-core machine the ratio measures that CPU, not the locking.
#include "reader_bench.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace bench;

constexpr int kReaders = 16;
constexpr int kSuccess = 0x90;

struct Reader {
	Process process;
	std::string samId;  // 32 hex digits
};

std::string SamIdHex(int reader)
{
	char hex[33];
	for (int i = 0; i < 16; ++i)
		std::snprintf(hex + 2 * i, 3, "%02X", (reader * 16 + i) & 0xFF);
	return hex;
}

// Starts one simulator on socket and waits for its first line (the socket is listening then).
bool StartReader(Reader& reader, const std::string& socket, int index, const std::string& delay)
{
	reader.samId = SamIdHex(index);
	return StartProcess(reader.process, SAM_SIM_PATH, {"--usb", socket, "--usb-delay", delay, "--samid", reader.samId});
}

// rounds identity reads on slot; false when one fails or carries another reader's identity.
bool ReadRounds(const ReaderCalls& lib, int slot, const std::string& wanted, int rounds, int open_flag)
{
	for (int r = 0; r < rounds; ++r) {
		unsigned char id[16] = {};
		if (lib.getSamId(1000 + slot, id, open_flag) != kSuccess)
			return false;
		char hex[33];
		for (int i = 0; i < 16; ++i)
			std::snprintf(hex + 2 * i, 3, "%02X", id[i]);
		if (wanted != hex)
			return false;
	}
	return true;
}

}  // namespace

int main(int argc, char** argv)
{
	const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
	const std::string delay = argc > 2 ? argv[2] : "50";

	char folder[] = "/tmp/idreader-usb-bench-XXXXXX";
	if (!mkdtemp(folder))
		return 1;
	const std::string readers_folder = std::string(folder) + "/readers";
	std::filesystem::create_directories(readers_folder);
	std::ofstream(std::string(folder) + "/idreader.ini") << "[SAM_USBFlag]\nToolFlag=0\n";
	setenv("IDREADER_CONFIG", (std::string(folder) + "/idreader.ini").c_str(), 1);
	setenv("IDREADER_VIRTUAL_READERS", readers_folder.c_str(), 1);

	std::vector<Reader> readers(kReaders);
	bool ok = true;
	for (int i = 0; i < kReaders && ok; ++i) {
		char name[32];
		std::snprintf(name, sizeof name, "/r%02d.sock", i);
		ok = StartReader(readers[static_cast<std::size_t>(i)], readers_folder + name, i, delay);
	}
	void* handle = ok ? dlopen(IDREADER_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL) : nullptr;
	ReaderCalls lib;
	if (!handle || !LoadReaderCalls(handle, lib)) {
		std::fprintf(stderr, "cannot start the readers or load the library\n");
		ok = false;
	}

	if (ok) {
		std::printf("%d virtual USB readers, answers held %s ms, %d identity reads per reader\n", kReaders,
		            delay.c_str(), rounds);
		std::printf("%-22s %12s %12s %8s\n", "reads", "1 reader ms", "16 readers ms", "ratio");
	}
	double worst = 0;
	for (const int open_flag : {1, 0}) {
		if (!ok)
			break;
		if (open_flag == 0)
			for (int slot = 1; slot <= kReaders; ++slot)
				ok = lib.openPort(1000 + slot) == kSuccess && ok;
		ReadRounds(lib, 1, readers[0].samId, 1, open_flag);  // warm-up
		double start = WallMs();
		ok = ReadRounds(lib, 1, readers[0].samId, rounds, open_flag) && ok;
		const double alone = WallMs() - start;

		std::atomic<bool> all_read{true};
		std::atomic<int> ready{0};
		std::vector<std::thread> threads;
		start = 0;
		std::atomic<double> begun{0};
		for (int t = 0; t < kReaders; ++t)
			threads.emplace_back([&, t] {
				if (ready.fetch_add(1) + 1 == kReaders)
					begun = WallMs();
				while (ready.load() < kReaders)
					std::this_thread::yield();
				if (!ReadRounds(lib, t + 1, readers[static_cast<std::size_t>(t)].samId, rounds, open_flag))
					all_read = false;
			});
		for (std::thread& thread : threads)
			thread.join();
		const double together = WallMs() - begun.load();
		ok = ok && all_read;
		const double ratio = together / alone;
		worst = std::max(worst, ratio);
		std::printf("%-22s %12.1f %12.1f %8.2f\n", open_flag ? "open, read, close" : "on open slots", alone, together,
		            ratio);
		if (open_flag == 0)
			for (int slot = 1; slot <= kReaders; ++slot)
				lib.closePort(1000 + slot);
	}
	if (ok)
		std::printf("worst ratio %.2f (target <= 1.30)\n", worst);
	else
		std::fprintf(stderr, "a read failed or returned another reader's identity\n");

	if (handle)
		dlclose(handle);
	for (Reader& reader : readers)
		StopProcess(reader.process);
	std::error_code ec;
	std::filesystem::remove_all(folder, ec);
	return ok ? 0 : 1;
}

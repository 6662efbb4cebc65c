// bench_card_read [ITERATIONS]
//
// Reads the simulator's sample card the way a caller does: SDT_StartFindIDCard,
// SDT_SelectIDCard, SDT_ReadBaseMsg. Prints the wall time of one whole read, that time
// divided by the wire time of every byte exchanged (10 bits a byte at 115200 baud), and the
// calling thread's CPU time divided by the wall time; once on a port opened beforehand and
// once with every call opening and closing the port itself.
#include "reader_bench.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace bench;

constexpr int kBaud = 115200;
constexpr int kRequestBytes = 10;          // each request: preamble, 4 packet bytes, check byte
constexpr int kAnswerOverhead = 11;        // preamble, length, three status bytes, check byte
constexpr int kFindData = 4;
constexpr int kSelectData = 8;
constexpr int kBaseMessageData = 4 + 256 + 1024;
constexpr int kWireBytes = 3 * (kRequestBytes + kAnswerOverhead) + kFindData + kSelectData + kBaseMessageData;

// One whole card read; true when every step reported success and both blocks came whole.
bool ReadCard(const ReaderCalls& lib, int openFlag)
{
	unsigned char found[4], selected[8], text[256], photo[1024];
	unsigned textLength = 0, photoLength = 0;
	return lib.find(1, found, openFlag) == 0x9F && lib.select(1, selected, openFlag) == 0x90 &&
	       lib.read(1, text, &textLength, photo, &photoLength, openFlag) == 0x90 && textLength == 256 &&
	       photoLength == 1024;
}

}  // namespace

int main(int argc, char** argv)
{
	const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
	PacedReaderBench bench;
	if (!bench.start(SAM_SIM_PATH, IDREADER_LIBRARY_PATH))
		return 1;
	const ReaderCalls& lib = bench.calls;

	const double wire = kWireBytes * 10.0 * 1000.0 / kBaud;
	std::printf("whole card read (find, select, base message) at %d baud against the paced simulator, %d reads each\n",
	            kBaud, iterations);
	std::printf("%-22s %8s %10s %10s %12s %10s\n", "port", "bytes", "wall ms", "wire ms", "wall/wire", "cpu/wall");
	bool ok = true;
	for (const int openFlag : {0, 1}) {
		if (openFlag == 0 && lib.openPort(1) != 0x90) {
			std::fprintf(stderr, "cannot open COM1 on %s\n", bench.sim.firstLine.c_str());
			ok = false;
			break;
		}
		if (!ReadCard(lib, openFlag)) {  // warm-up
			std::fprintf(stderr, "card read failed\n");
			ok = false;
			break;
		}
		const double wall0 = WallMs();
		const double cpu0 = ThreadCpuMs();
		int failures = 0;
		for (int i = 0; i < iterations; ++i)
			failures += !ReadCard(lib, openFlag);
		const double wall = (WallMs() - wall0) / iterations;
		const double cpu = (ThreadCpuMs() - cpu0) / iterations;
		std::printf("%-22s %8d %10.3f %10.3f %12.3f %9.2f%%%s\n", openFlag ? "opened by every call" : "opened once",
		            kWireBytes, wall, wire, wall / wire, 100.0 * cpu / wall, failures ? "  (some reads failed)" : "");
		ok = ok && failures == 0;
		if (openFlag == 0)
			lib.closePort(1);
	}
	return ok ? 0 : 1;
}

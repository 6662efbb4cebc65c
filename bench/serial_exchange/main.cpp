// bench_serial_exchange [ITERATIONS]
//
// For a short answer (11 bytes) and a long one (1,300 bytes) prints the wall time of one
// SDT_GetSAMStatus exchange on an open port, that wall time divided by the wire time of the
// bytes exchanged (10 bits a byte at 115200 baud), and the calling thread's CPU time divided
// by the wall time. Targets: ratio <= 1.05 for the long answer, CPU <= 2 %.
#include "reader_bench.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace bench;

constexpr int kBaud = 115200;
constexpr int kRequestBytes = 10;  // framed 00 03 11 FF
constexpr int kShortAnswerBytes = 11;  // preamble, length, three status bytes, check byte

}  // namespace

int main(int argc, char** argv)
{
	const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
	PacedReaderBench bench;
	if (!bench.start(SAM_SIM_PATH, IDREADER_LIBRARY_PATH))
		return 1;
	const ReaderCalls& lib = bench.calls;
	Process& sim = bench.sim;
	if (lib.openPort(1) != 0x90) {
		std::fprintf(stderr, "cannot open COM1 on %s\n", sim.firstLine.c_str());
		return 1;
	}

	std::printf("serial exchange at %d baud against the paced simulator, %d exchanges each\n", kBaud, iterations);
	std::printf("%-8s %8s %10s %10s %12s %10s\n", "answer", "bytes", "wall ms", "wire ms", "wall/wire", "cpu/wall");
	bool ok = true;
	for (const int answerBytes : {kShortAnswerBytes, 1300}) {
		std::fprintf(sim.control, "fault none\nfault pad:%d\n", answerBytes - kShortAnswerBytes);
		std::fflush(sim.control);
		usleep(100000);
		if (lib.getStatus(1, 0) != 0x90) {  // warm-up, and the new padding is in force
			std::fprintf(stderr, "exchange failed\n");
			ok = false;
			break;
		}
		const double wall0 = WallMs();
		const double cpu0 = ThreadCpuMs();
		int failures = 0;
		for (int i = 0; i < iterations; ++i)
			failures += lib.getStatus(1, 0) != 0x90;
		const double wall = (WallMs() - wall0) / iterations;
		const double cpu = (ThreadCpuMs() - cpu0) / iterations;
		const double wire = (kRequestBytes + answerBytes) * 10.0 * 1000.0 / kBaud;
		std::printf("%-8s %8d %10.3f %10.3f %12.3f %9.2f%%%s\n", answerBytes == kShortAnswerBytes ? "short" : "long",
		            kRequestBytes + answerBytes, wall, wire, wall / wire, 100.0 * cpu / wall,
		            failures ? "  (some exchanges failed)" : "");
		ok = ok && failures == 0;
	}
	lib.closePort(1);
	return ok ? 0 : 1;
}

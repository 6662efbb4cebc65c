#pragma once

// The library's calls the reader benchmarks make, looked up by name in the loaded library, and
// the set-up most of them share.

#include "bench_sim.h"
#include "idreader.h"

#include <cstdio>
#include <dlfcn.h>
#include <type_traits>

namespace bench {

struct ReaderCalls {
	decltype(&SDT_OpenPort) openPort = nullptr;
	decltype(&SDT_ClosePort) closePort = nullptr;
	decltype(&SDT_GetSAMStatus) getStatus = nullptr;
	decltype(&SDT_GetSAMID) getSamId = nullptr;
	decltype(&SDT_StartFindIDCard) find = nullptr;
	decltype(&SDT_SelectIDCard) select = nullptr;
	decltype(&SDT_ReadBaseMsg) read = nullptr;
};

// False, with the loader's message on standard error, when one is missing.
inline bool LoadReaderCalls(void* handle, ReaderCalls& calls)
{
	const auto lookup = [handle](auto& call, const char* name) {
		call = reinterpret_cast<std::remove_reference_t<decltype(call)>>(dlsym(handle, name));
		return call != nullptr;
	};
	if (lookup(calls.openPort, "SDT_OpenPort") && lookup(calls.closePort, "SDT_ClosePort") &&
	    lookup(calls.getStatus, "SDT_GetSAMStatus") && lookup(calls.getSamId, "SDT_GetSAMID") &&
	    lookup(calls.find, "SDT_StartFindIDCard") && lookup(calls.select, "SDT_SelectIDCard") &&
	    lookup(calls.read, "SDT_ReadBaseMsg"))
		return true;
	std::fprintf(stderr, "%s\n", dlerror());
	return false;
}

// The paced simulator, a settings file mapping COM1 to it, and the library loaded after them
// (its start-up reads those settings); torn down in the reverse order.
class PacedReaderBench {
public:
	PacedReaderBench() = default;
	PacedReaderBench(const PacedReaderBench&) = delete;
	PacedReaderBench& operator=(const PacedReaderBench&) = delete;

	~PacedReaderBench()
	{
		if (handle_)
			dlclose(handle_);
		StopProcess(sim);
		settings_.remove();
	}

	// False, with a message on standard error, when a step fails.
	bool start(const char* simProgram, const char* library)
	{
		if (!StartPacedSim(sim, simProgram)) {
			std::fprintf(stderr, "cannot start %s\n", simProgram);
			return false;
		}
		if (!settings_.create(sim.firstLine))
			return false;
		handle_ = dlopen(library, RTLD_NOW | RTLD_LOCAL);
		if (!handle_) {
			std::fprintf(stderr, "%s\n", dlerror());
			return false;
		}
		return LoadReaderCalls(handle_, calls);
	}

	Process sim;
	ReaderCalls calls;

private:
	BenchSettings settings_;
	void* handle_ = nullptr;
};

}  // namespace bench

#include "library_under_test.h"

#include <cstdlib>
#include <dlfcn.h>

namespace e2e {

namespace fs = std::filesystem;

LibraryUnderTest::LibraryUnderTest(const fs::path& settings)
{
	::setenv("IDREADER_CONFIG", settings.c_str(), 1);
	handle_ = ::dlopen(IDREADER_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
	if (!handle_)
		return;
	openPort = reinterpret_cast<OpenPortFn>(symbol("SDT_OpenPort"));
	closePort = reinterpret_cast<ClosePortFn>(symbol("SDT_ClosePort"));
	getSamStatus = reinterpret_cast<GetSamStatusFn>(symbol("SDT_GetSAMStatus"));
}

LibraryUnderTest::~LibraryUnderTest()
{
	if (handle_)
		::dlclose(handle_);
	::unsetenv("IDREADER_CONFIG");
}

void* LibraryUnderTest::symbol(const char* name) const
{
	return handle_ ? ::dlsym(handle_, name) : nullptr;
}

}  // namespace e2e

#include "library_under_test.h"

#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <sstream>

namespace e2e {

namespace fs = std::filesystem;

TempFolder::TempFolder()
{
	std::string pattern = (fs::temp_directory_path() / "idreader-e2e-XXXXXX").string();
	if (::mkdtemp(pattern.data()))
		path_ = pattern;
}

TempFolder::~TempFolder()
{
	std::error_code ec;
	fs::remove_all(path_, ec);
}

std::string ReadFile(const fs::path& path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

void WriteFile(const fs::path& path, const std::string& text)
{
	std::ofstream(path, std::ios::binary) << text;
}

int CountOpenFds()
{
	int count = 0;
	for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
		(void)entry;
		++count;
	}
	return count - 1;  // the directory iterator's own
}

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

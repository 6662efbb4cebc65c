#include "os/dynamic_library.h"

#include <dlfcn.h>

namespace idreaderd {

namespace {

class DlLibrary final : public DynamicLibrary {
public:
	explicit DlLibrary(void* handle) : handle_(handle) {}
	~DlLibrary() override { dlclose(handle_); }
	void* symbol(const char* name) override { return dlsym(handle_, name); }

private:
	void* handle_;
};

}  // namespace

// A bare name goes through the loader's search, which the program's run path points at the
// kit's libraries.
std::unique_ptr<DynamicLibrary> OpenDynamicLibrary(const std::string& name, std::string& error)
{
	void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
	if (!handle) {
		error = dlerror();
		return nullptr;
	}
	return std::make_unique<DlLibrary>(handle);
}

}  // namespace idreaderd

#pragma once

// A shared library opened by file name at run time: open, look up a symbol, close. One adapter
// per system (dynamic_library_dl.cpp, dynamic_library_win32.cpp).

#include <memory>
#include <string>

namespace idreaderd {

class DynamicLibrary {
public:
	virtual ~DynamicLibrary() = default;
	// The address of an exported name, nullptr when the library has none.
	virtual void* symbol(const char* name) = 0;
};

// nullptr with the system's reason when the library cannot be loaded. name is UTF-8; a bare
// file name is looked for where the platform keeps the kit's libraries.
std::unique_ptr<DynamicLibrary> OpenDynamicLibrary(const std::string& name, std::string& error);

}  // namespace idreaderd

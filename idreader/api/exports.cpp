// The C boundary of the port exports and the library's load-time start-up.
#include "idreader.h"

#include "api/dispatch.h"
#include "core/result_codes.h"

namespace {

// Loading never fails: whatever start-up cannot do leaves ports that fail to open.
__attribute__((constructor)) void StartUpOnLoad() noexcept
{
	idreader::StartUpAtLoad();
}

}  // namespace

extern "C" {

IDREADER_API int IDREADER_CALL SDT_OpenPort(int port) noexcept
{
	try {
		idreader::StartUpBeforeExport();
		return idreader::OpenPort(port);
	} catch (...) {
		return idreader::kPortError;
	}
}

IDREADER_API int IDREADER_CALL SDT_ClosePort(int port) noexcept
{
	try {
		idreader::StartUpBeforeExport();
		return idreader::ClosePort(port);
	} catch (...) {
		return idreader::kSuccess;
	}
}

}  // extern "C"

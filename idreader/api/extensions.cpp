// The C boundary of the kit's own additions (idreader_*): the readers present, the system's
// error behind a failed open, and the one result-code table.
#include "idreader.h"

#include "api/dispatch.h"
#include "core/result_codes.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

static_assert(IDREADER_CLASS_SUCCESS == static_cast<int>(idreader::ResultClass::kSuccess) &&
              IDREADER_CLASS_LOCAL == static_cast<int>(idreader::ResultClass::kLocal) &&
              IDREADER_CLASS_MODULE == static_cast<int>(idreader::ResultClass::kModule));
static_assert(IDREADER_MAX_READERS == 2 * IDREADER_PORT_COUNT);

namespace {

// Copies text zero-terminated into out[size], cut at a UTF-8 character boundary when it does
// not fit, so the caller never holds half a character.
void CopyText(const std::string& text, char* out, std::size_t size)
{
	if (!out || size == 0)
		return;
	std::size_t n = std::min(text.size(), size - 1);
	if (n < text.size())
		while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
			--n;
	std::memcpy(out, text.data(), n);
	out[n] = '\0';
}

}  // namespace

extern "C" {

IDREADER_API int IDREADER_CALL idreader_list_readers(idreader_reader* readers, int capacity) noexcept
{
	try {
		idreader::StartUpBeforeExport();
		const std::vector<idreader::PresentReader> present = idreader::ListPresentReaders();
		if (readers) {
			for (std::size_t i = 0; i < present.size() && i < static_cast<std::size_t>(capacity > 0 ? capacity : 0); ++i) {
				idreader_reader& out = readers[i];
				out.port = present[i].port;
				out.kind = present[i].kind;
				out.binding = present[i].binding;
				CopyText(present[i].device, out.device, sizeof out.device);
			}
		}
		return static_cast<int>(present.size());
	} catch (...) {
		return 0;
	}
}

IDREADER_API int IDREADER_CALL idreader_open_error(int port, char* message, int size) noexcept
{
	const int error = idreader::PortOpenError(port);
	try {
		if (message && size > 0)
			CopyText(error == 0 ? std::string() : idreader::PlatformErrorText(error), message, static_cast<std::size_t>(size));
	} catch (...) {
		if (message && size > 0)
			message[0] = '\0';
	}
	return error;
}

IDREADER_API const char* IDREADER_CALL idreader_result_text(int code) noexcept
{
	return idreader::ResultCodeText(code);
}

IDREADER_API int IDREADER_CALL idreader_result_class(int code) noexcept
{
	return static_cast<int>(idreader::ResultCodeClass(code));
}

}  // extern "C"

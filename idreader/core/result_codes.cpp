#include "core/result_codes.h"

#include "idreader.h"

// The public header names the same codes as macros; they must never drift apart.
static_assert(IDREADER_PORT_ERROR == idreader::kPortError && IDREADER_NO_ANSWER == idreader::kNoAnswer &&
              IDREADER_EXCHANGE_ERROR == idreader::kExchangeError &&
              IDREADER_SLOT_NOT_REGISTERED == idreader::kSlotNotRegistered &&
              IDREADER_NO_BAUD_ANSWERED == idreader::kNoBaudAnswered &&
              IDREADER_SLOT_DISABLED == idreader::kSlotDisabled && IDREADER_FILE_ERROR == idreader::kFileError &&
              IDREADER_ARGUMENT_REFUSED == idreader::kArgumentRefused && IDREADER_SUCCESS == idreader::kSuccess &&
              IDREADER_STATUS_CARD_FOUND == idreader::kCardFound);

namespace idreader {

namespace {

struct CodeText {
	std::int32_t code;
	const char* text;
};

// Library codes 1 to 9 share values with module status bytes; the library reading wins.
constexpr CodeText kTexts[] = {
	{0x00, "answer received"},
	{0x01, "port open failed"},
	{0x02, "receive time-out on the computer's side"},
	{0x03, "check-sum error found by the computer"},
	{0x04, "no reader is recorded for the slot"},
	{0x05, "the reader answered at none of the rates tried"},
	{0x06, "the reader recorded for the slot is marked as not usable"},
	{0x09, "an output file cannot be created"},
	{0x10, "the module found a check-sum error"},
	{0x11, "the module's receive timed out"},
	{0x21, "wrong command or argument refused"},
	{0x23, "operation request beyond authority"},
	{0x26, "cannot issue off-site"},
	{0x31, "card authentication of the device failed"},
	{0x32, "device authentication of the card failed"},
	{0x33, "information verification failed"},
	{0x34, "find card not yet done"},
	{0x40, "unrecognised card type"},
	{0x41, "read card failed"},
	{0x47, "read random number failed"},
	{0x50, "write card failed"},
	{0x60, "self-test failed; the module accepts no commands"},
	{0x61, "user login failed"},
	{0x62, "user password change failed"},
	{0x63, "read unlock information failed"},
	{0x64, "add user failed"},
	{0x65, "delete user failed"},
	{0x66, "this module is not authorised"},
	{0x67, "a user is already logged in"},
	{0x69, "list operators failed"},
	{0x6F, "operation not possible now"},
	{0x80, "find card failed"},
	{0x81, "select card failed"},
	{0x90, "operation succeeded"},
	{0x91, "the item is empty"},
	{0x9F, "find card succeeded"},
};

}  // namespace

const char* ResultCodeText(std::int32_t code)
{
	for (const CodeText& row : kTexts)
		if (row.code == code)
			return row.text;
	return "unidentified error";
}

ResultClass ResultCodeClass(std::int32_t code)
{
	switch (code) {
	case kSuccess:
	case kCardFound:
		return ResultClass::kSuccess;
	case kPortError:
	case kNoAnswer:
	case kExchangeError:
	case kSlotNotRegistered:
	case kNoBaudAnswered:
	case kSlotDisabled:
	case kFileError:
	case kArgumentRefused:
		return ResultClass::kLocal;
	default:
		return code >= 0 && code <= 0xFF ? ResultClass::kModule : ResultClass::kLocal;
	}
}

}  // namespace idreader

#pragma once

// The library's own result codes and the one table of what every code means. It sits at the
// bottom of the library: the transports, the commands and the exports all build on it, and
// the kit's tools read it through idreader_result_text / idreader_result_class.

#include <cstdint>

namespace idreader {

enum ResultCode : std::int32_t {
	kAnswerReceived = 0,     // internal: a checked answer arrived
	kPortError = 1,          // bad port number, port not open, device cannot be opened
	kNoAnswer = 2,           // serial: nothing framed in time, or the rest did not follow
	kExchangeError = 3,      // serial: wrong check byte; USB: any failure of the exchange
	kSlotNotRegistered = 4,  // USB registry mode: no reader recorded for the slot
	kNoBaudAnswered = 5,     // SDT_GetCOMBaud: no rate got an answer
	kSlotDisabled = 6,       // USB registry mode: the recorded reader is marked unusable
	kFileError = 9,          // SDT_ReadBaseMsgToFile: an output file cannot be created
	kArgumentRefused = 0x21, // an argument was refused before any exchange
	kSuccess = 0x90,         // success; also the module's SW3 for success
	kCardFound = 0x9F,       // the module's SW3 for a card found
};

// Who produced a result, as a caller must read it.
enum class ResultClass : std::int32_t {
	kSuccess = 0,  // 0x90, 0x9F
	kLocal = 1,    // the library's own failure: the reader may not have answered
	kModule = 2,   // a status byte the reader's module answered
};

// Short English text for a result code or a module status byte; never null.
const char* ResultCodeText(std::int32_t code);

// Library codes win over the module statuses that share their values (1 to 9, 0x21), as the
// library cannot tell them apart either. Values no export returns (negative, above 0xFF)
// count as local failures: they prove no answer.
ResultClass ResultCodeClass(std::int32_t code);

}  // namespace idreader

#pragma once

// The library's own result codes. Any other value an export returns is the reader module's
// status byte SW3, passed through unchanged.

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

// Short English text for a result code or a module status byte; never null.
const char* ResultCodeText(std::int32_t code);

}  // namespace idreader

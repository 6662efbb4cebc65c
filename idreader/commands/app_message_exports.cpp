// App messages on the card and the module's clock.

#include "idreader.h"

#include "core/result_codes.h"
#include "commands/command_exchange.h"

#include <cstring>

using namespace idreader;

namespace {

constexpr std::uint8_t kCmdRead = 0x30;
constexpr std::uint8_t kParamNewAppMsg = 0x03;
constexpr std::uint8_t kParamAllAppMsg = 0x07;
constexpr std::uint8_t kCmdWrite = 0x41;
constexpr std::uint8_t kParamWriteConfirm = 0x00;
constexpr std::uint8_t kParamWriteBegin = 0x01;
constexpr std::uint8_t kParamUsableRoom = 0x02;
constexpr std::uint8_t kParamWriteCancel = 0xFF;
constexpr std::uint8_t kCmdAppNo = 0x14;
constexpr std::uint8_t kParamNone = 0xFF;
constexpr std::uint8_t kCmdUser = 0x1F;
constexpr std::uint8_t kParamGetTime = 0x09;
constexpr std::uint8_t kParamSetTime = 0x0A;

constexpr std::size_t kClockTextLength = 12;

void CopyAll(const CommandExchange& exchange, std::uint8_t* out)
{
	std::memcpy(out, exchange.data(), exchange.dataLength());
}

std::int32_t ReadAppMessages(int port, std::uint8_t parameter, std::uint8_t* data, unsigned* length, int open_flag)
{
	if (data == nullptr || length == nullptr)
		return kArgumentRefused;
	*length = 0;
	CommandExchange exchange(kCmdRead, parameter);
	const std::int32_t result = exchange.run(port, open_flag);
	if (result == kSuccess && exchange.hasData()) {
		CopyAll(exchange, data);
		*length = static_cast<unsigned>(exchange.dataLength());
	}
	return result;
}

// Data longer than kMaxRequestData would not fit the frame buffer; it is refused.
bool FillRequest(CommandExchange& exchange, const std::uint8_t* data, unsigned length)
{
	if (length > kMaxRequestData)
		return false;
	if (length > 0)
		std::memcpy(exchange.requestData(), data, length);
	exchange.setRequestDataLength(length);
	return true;
}

// Copies all answer data whatever the status; the caller learns no count.
std::int32_t ReadUncounted(int port, std::uint8_t command, std::uint8_t parameter, std::uint8_t* data, int open_flag)
{
	if (data == nullptr)
		return kArgumentRefused;
	CommandExchange exchange(command, parameter);
	const std::int32_t result = exchange.run(port, open_flag);
	if (exchange.hasData())
		CopyAll(exchange, data);
	return result;
}

}  // namespace

extern "C" {

int IDREADER_CALL SDT_ReadNewAppMsg(int port, unsigned char* data, unsigned int* length, int open_flag) noexcept
{
	return ReadAppMessages(port, kParamNewAppMsg, data, length, open_flag);
}

int IDREADER_CALL SDT_ReadAllAppMsg(int port, unsigned char* data, unsigned int* length, int open_flag) noexcept
{
	return ReadAppMessages(port, kParamAllAppMsg, data, length, open_flag);
}

int IDREADER_CALL SDT_WriteAppMsg(int port, const unsigned char* data, unsigned int length, unsigned char* answer,
                                  unsigned int* answer_length, int open_flag) noexcept
{
	if (data == nullptr || answer == nullptr || answer_length == nullptr)
		return kArgumentRefused;
	CommandExchange exchange(kCmdWrite, kParamWriteBegin);
	if (!FillRequest(exchange, data, length))
		return kArgumentRefused;
	const std::int32_t result = exchange.run(port, open_flag);
	if (result == kSuccess && exchange.hasData()) {
		CopyAll(exchange, answer);
		*answer_length = static_cast<unsigned>(exchange.dataLength());
	}
	return result;
}

int IDREADER_CALL SDT_WriteAppMsgOK(int port, const unsigned char* data, unsigned int length, int open_flag) noexcept
{
	if (data == nullptr)
		return kArgumentRefused;
	CommandExchange exchange(kCmdWrite, kParamWriteConfirm);
	if (!FillRequest(exchange, data, length))
		return kArgumentRefused;
	return exchange.run(port, open_flag);
}

int IDREADER_CALL SDT_CancelWriteAppMsg(int port, int open_flag) noexcept
{
	return CommandExchange(kCmdWrite, kParamWriteCancel).run(port, open_flag);
}

int IDREADER_CALL SDT_UsableAppMsg(int port, unsigned char* data, int open_flag) noexcept
{
	return ReadUncounted(port, kCmdWrite, kParamUsableRoom, data, open_flag);
}

int IDREADER_CALL SDT_ReadAppNo(int port, unsigned char* data, int open_flag) noexcept
{
	return ReadUncounted(port, kCmdAppNo, kParamNone, data, open_flag);
}

int IDREADER_CALL SDT_GetCurrTime(int port, char* text, int open_flag) noexcept
{
	if (text == nullptr)
		return kArgumentRefused;
	CommandExchange exchange(kCmdUser, kParamGetTime);
	const std::int32_t result = exchange.run(port, open_flag);
	if (exchange.hasData()) {
		exchange.copyData(0, reinterpret_cast<std::uint8_t*>(text), kClockTextLength);
		text[kClockTextLength] = '\0';
	}
	return result;
}

int IDREADER_CALL SDT_SetCurrTime(int port, const char* text, int open_flag) noexcept
{
	if (text == nullptr || ::strnlen(text, kClockTextLength + 1) != kClockTextLength)
		return kArgumentRefused;
	CommandExchange exchange(kCmdUser, kParamSetTime);
	std::memcpy(exchange.requestData(), text, kClockTextLength);
	exchange.setRequestDataLength(kClockTextLength);
	return exchange.run(port, open_flag);
}

}  // extern "C"

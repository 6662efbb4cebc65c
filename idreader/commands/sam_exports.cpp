// Module identity and status, card find, select and read.

#include "idreader.h"

#include "core/result_codes.h"
#include "commands/command_exchange.h"
#include "commands/output_file.h"
#include "commands/text_forms.h"

#include <algorithm>
#include <cstring>

using namespace idreader;

namespace {

constexpr std::uint8_t kCmdStatus = 0x11;
constexpr std::uint8_t kCmdReset = 0x10;
constexpr std::uint8_t kCmdSamId = 0x12;
constexpr std::uint8_t kCmdMaxRfByte = 0x61;
constexpr std::uint8_t kCmdCard = 0x20;
constexpr std::uint8_t kCmdRead = 0x30;
constexpr std::uint8_t kParamNone = 0xFF;
constexpr std::uint8_t kParamFind = 0x01;
constexpr std::uint8_t kParamSelect = 0x02;
constexpr std::uint8_t kParamBaseMsg = 0x01;
constexpr std::uint8_t kParamIinsndn = 0x05;

constexpr std::size_t kFindDataSize = 4;
constexpr std::size_t kSelectDataSize = 8;
constexpr std::size_t kIinsndnSize = 28;
constexpr std::size_t kTextBlockSize = 256;
constexpr std::size_t kPhotoBlockSize = 1024;

// One exchange without request data; on success with data, a fixed-size copy of its start.
std::int32_t ReadFixed(int port, std::uint8_t command, std::uint8_t parameter, std::int32_t success,
                       std::uint8_t* out, std::size_t size, int open_flag)
{
	CommandExchange exchange(command, parameter);
	const std::int32_t result = exchange.run(port, open_flag);
	if (result == success && exchange.hasData())
		exchange.copyData(0, out, size);
	return result;
}

// The answer data: text length and photo length (16-bit big-endian each), the text block,
// the photo block. Lengths above the block sizes are capped; lengths beyond what the answer
// carries shrink to what it carries, and the lengths report what was copied.
std::int32_t ReadBaseMessage(int port, std::uint8_t* text, unsigned* text_length, std::uint8_t* photo,
                             unsigned* photo_length, int open_flag)
{
	*text_length = 0;
	*photo_length = 0;
	CommandExchange exchange(kCmdRead, kParamBaseMsg);
	const std::int32_t result = exchange.run(port, open_flag);
	if (result != kSuccess || !exchange.hasData())
		return result;

	std::uint8_t lengths[4];
	exchange.copyData(0, lengths, sizeof lengths);
	const std::size_t textCapped = std::min<std::size_t>(ReadBigEndian16(lengths), kTextBlockSize);
	const std::size_t photoCapped = std::min<std::size_t>(ReadBigEndian16(lengths + 2), kPhotoBlockSize);
	const std::size_t textStart = sizeof lengths;
	// The photo block stands after the text block as capped, not as announced.
	const std::size_t photoStart = textStart + textCapped;

	const std::size_t textCopied = exchange.carried(textStart, textCapped);
	const std::size_t photoCopied = exchange.carried(photoStart, photoCapped);
	std::memcpy(text, exchange.data() + textStart, textCopied);
	std::memcpy(photo, exchange.data() + photoStart, photoCopied);
	*text_length = static_cast<unsigned>(textCopied);
	*photo_length = static_cast<unsigned>(photoCopied);
	return result;
}

}  // namespace

extern "C" {

int IDREADER_CALL SDT_GetSAMStatus(int port, int open_flag) noexcept
{
	return CommandExchange(kCmdStatus, kParamNone).run(port, open_flag);
}

int IDREADER_CALL SDT_ResetSAM(int port, int open_flag) noexcept
{
	CommandExchange exchange(kCmdReset, kParamNone);
	const std::int32_t result = exchange.run(port, open_flag);
	// The module resets while it answers, so a garbled answer is taken as the reset done. A
	// status byte of the same value from a checked answer is the module's word and stays.
	return !exchange.answered() && result == kExchangeError ? kSuccess : result;
}

int IDREADER_CALL SDT_SetMaxRFByte(int port, int value, int open_flag) noexcept
{
	CommandExchange exchange(kCmdMaxRfByte, kParamNone);
	exchange.requestData()[0] = static_cast<std::uint8_t>(value & 0xFF);
	exchange.setRequestDataLength(1);
	return exchange.run(port, open_flag);
}

int IDREADER_CALL SDT_GetSAMID(int port, unsigned char* sam_id, int open_flag) noexcept
{
	if (sam_id == nullptr)
		return kArgumentRefused;
	return ReadFixed(port, kCmdSamId, kParamNone, kSuccess, sam_id, kSamIdSize, open_flag);
}

int IDREADER_CALL SDT_GetSAMIDToStr(int port, char* text, int open_flag) noexcept
{
	if (text == nullptr)
		return kArgumentRefused;
	CommandExchange exchange(kCmdSamId, kParamNone);
	const std::int32_t result = exchange.run(port, open_flag);
	if (result == kSuccess && exchange.hasData()) {
		std::uint8_t id[kSamIdSize];
		exchange.copyData(0, id, sizeof id);
		FormatSamId(id, text);
	}
	return result;
}

int IDREADER_CALL SDT_StartFindIDCard(int port, unsigned char* find_data, int open_flag) noexcept
{
	if (find_data == nullptr)
		return kArgumentRefused;
	return ReadFixed(port, kCmdCard, kParamFind, kCardFound, find_data, kFindDataSize, open_flag);
}

int IDREADER_CALL SDT_SelectIDCard(int port, unsigned char* select_data, int open_flag) noexcept
{
	if (select_data == nullptr)
		return kArgumentRefused;
	return ReadFixed(port, kCmdCard, kParamSelect, kSuccess, select_data, kSelectDataSize, open_flag);
}

int IDREADER_CALL SDT_ReadBaseMsg(int port, unsigned char* text, unsigned int* text_length, unsigned char* photo,
                                  unsigned int* photo_length, int open_flag) noexcept
{
	if (text == nullptr || text_length == nullptr || photo == nullptr || photo_length == nullptr)
		return kArgumentRefused;
	return ReadBaseMessage(port, text, text_length, photo, photo_length, open_flag);
}

int IDREADER_CALL SDT_ReadBaseMsgToFile(int port, const char* text_path, unsigned int* text_length,
                                        const char* photo_path, unsigned int* photo_length, int open_flag) noexcept
{
	if (text_path == nullptr || text_length == nullptr || photo_path == nullptr || photo_length == nullptr)
		return kArgumentRefused;
	std::uint8_t text[kTextBlockSize];
	std::uint8_t photo[kPhotoBlockSize];
	unsigned textLength = 0;
	unsigned photoLength = 0;
	const std::int32_t result = ReadBaseMessage(port, text, &textLength, photo, &photoLength, open_flag);
	if (result != kSuccess)
		return result;
	if (!WriteOutputFile(text_path, text, textLength))
		return kFileError;
	*text_length = textLength;
	if (!WriteOutputFile(photo_path, photo, photoLength))
		return kFileError;
	*photo_length = photoLength;
	return kSuccess;
}

int IDREADER_CALL SDT_ReadIINSNDN(int port, unsigned char* block, int open_flag) noexcept
{
	if (block == nullptr)
		return kArgumentRefused;
	return ReadFixed(port, kCmdRead, kParamIinsndn, kSuccess, block, kIinsndnSize, open_flag);
}

int IDREADER_CALL SDT_ReadIINSNDNToASCII(int port, char* chars, int open_flag) noexcept
{
	if (chars == nullptr)
		return kArgumentRefused;
	std::uint8_t block[kIinsndnSize];
	CommandExchange exchange(kCmdRead, kParamIinsndn);
	const std::int32_t result = exchange.run(port, open_flag);
	if (result != kSuccess)
		return result;
	// A status-only answer still reads as success: its block is all zeros then, as in the
	// copy rule of the fixed-size reads.
	exchange.copyData(0, block, sizeof block);
	FormatHex(block, sizeof block, chars, true);
	return result;
}

}  // extern "C"

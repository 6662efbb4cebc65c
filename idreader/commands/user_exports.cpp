// Module users, their passwords and the unlock information.

#include "idreader.h"

#include "core/result_codes.h"
#include "commands/command_exchange.h"
#include "commands/text_forms.h"

#include <cstring>

using namespace idreader;

namespace {

constexpr std::uint8_t kCmdUser = 0x1F;
constexpr std::uint8_t kParamLogin = 0x00;
constexpr std::uint8_t kParamLogout = 0x01;
constexpr std::uint8_t kParamUnlockInfo = 0x02;
constexpr std::uint8_t kParamChangeOwn = 0x03;
constexpr std::uint8_t kParamAddUser = 0x04;
constexpr std::uint8_t kParamDeleteUser = 0x05;
constexpr std::uint8_t kParamChangeOther = 0x06;
constexpr std::uint8_t kParamListUsers = 0x07;
constexpr std::uint8_t kParamManageBegin = 0x08;
constexpr std::uint8_t kParamManageConfirm = 0xFF;

// The module's unlock user logs in with a 16-byte key given as 32 hexadecimal digits; the
// library recognises it by the first six bytes of the name, case-sensitive.
constexpr char kUnlockUserName[] = "ferrow";
constexpr std::size_t kUnlockUserNameLength = sizeof kUnlockUserName - 1;

constexpr std::size_t kUnlockInfoSize = 18;
constexpr std::size_t kListCountSize = 4;

bool IsUnlockUser(const char* name)
{
	return std::strncmp(name, kUnlockUserName, kUnlockUserNameLength) == 0;
}

// A user block is two 16-byte text fields.
std::int32_t SendUserBlock(int port, std::uint8_t parameter, const char* first, const char* second, int open_flag)
{
	if (first == nullptr || second == nullptr)
		return kArgumentRefused;
	CommandExchange exchange(kCmdUser, parameter);
	FillTextField(exchange.requestData(), first);
	FillTextField(exchange.requestData() + kTextFieldSize, second);
	exchange.setRequestDataLength(2 * kTextFieldSize);
	return exchange.run(port, open_flag);
}

}  // namespace

extern "C" {

int IDREADER_CALL SDT_SAMLogin(int port, const char* user, const char* password, int open_flag) noexcept
{
	if (user == nullptr || password == nullptr)
		return kArgumentRefused;
	CommandExchange exchange(kCmdUser, kParamLogin);
	FillTextField(exchange.requestData(), user);
	std::uint8_t* passwordField = exchange.requestData() + kTextFieldSize;
	if (IsUnlockUser(user)) {
		std::memset(passwordField, 0, kTextFieldSize);
		if (!ParseHexKey(password, passwordField))
			return kArgumentRefused;
	} else {
		FillTextField(passwordField, password);
	}
	exchange.setRequestDataLength(2 * kTextFieldSize);
	return exchange.run(port, open_flag);
}

int IDREADER_CALL SDT_SAMLogout(int port, int open_flag) noexcept
{
	return CommandExchange(kCmdUser, kParamLogout).run(port, open_flag);
}

int IDREADER_CALL SDT_ChangeOwnPwd(int port, const char* first, const char* second, int open_flag) noexcept
{
	// The second text goes first: the module reads the fields in that order.
	return SendUserBlock(port, kParamChangeOwn, second, first, open_flag);
}

int IDREADER_CALL SDT_ChangeOtherPwd(int port, const char* user, const char* password, int open_flag) noexcept
{
	return SendUserBlock(port, kParamChangeOther, user, password, open_flag);
}

int IDREADER_CALL SDT_AddSAMUser(int port, const char* user, const char* password, int open_flag) noexcept
{
	return SendUserBlock(port, kParamAddUser, user, password, open_flag);
}

int IDREADER_CALL SDT_DeleteSAMUser(int port, const char* user, int open_flag) noexcept
{
	if (user == nullptr)
		return kArgumentRefused;
	CommandExchange exchange(kCmdUser, kParamDeleteUser);
	FillTextField(exchange.requestData(), user);
	exchange.setRequestDataLength(kTextFieldSize);
	return exchange.run(port, open_flag);
}

int IDREADER_CALL SDT_ListUser(int port, unsigned char* list, int open_flag) noexcept
{
	if (list == nullptr)
		return kArgumentRefused;
	CommandExchange exchange(kCmdUser, kParamListUsers);
	const std::int32_t result = exchange.run(port, open_flag);
	if (result != kSuccess || !exchange.hasData())
		return result;
	// Answer data: a count byte, then 16 bytes per name. Only the names the answer carries
	// are copied, and the count says how many that is.
	const std::size_t announced = exchange.data()[0];
	const std::size_t carried = (exchange.dataLength() - 1) / kTextFieldSize;
	const std::uint32_t count = static_cast<std::uint32_t>(announced < carried ? announced : carried);
	std::memcpy(list, &count, kListCountSize);
	std::memcpy(list + kListCountSize, exchange.data() + 1, count * kTextFieldSize);
	return result;
}

int IDREADER_CALL SDT_PowerManagerBegin(int port, int open_flag) noexcept
{
	return CommandExchange(kCmdUser, kParamManageBegin).run(port, open_flag);
}

int IDREADER_CALL SDT_UserManagerOK(int port, int open_flag) noexcept
{
	return CommandExchange(kCmdUser, kParamManageConfirm).run(port, open_flag);
}

int IDREADER_CALL SDT_GetUnlockMsg(int port, unsigned char* info, int open_flag) noexcept
{
	if (info == nullptr)
		return kArgumentRefused;
	CommandExchange exchange(kCmdUser, kParamUnlockInfo);
	const std::int32_t result = exchange.run(port, open_flag);
	// Always the 18 bytes the unlock information has: a short answer is filled with zeros, and
	// a longer one cannot run past the caller's 18-byte buffer.
	if (exchange.hasData())
		exchange.copyData(0, info, kUnlockInfoSize);
	return result;
}

int IDREADER_CALL SDT_GetUnlockMsgToStr(int port, char* text, int open_flag) noexcept
{
	if (text == nullptr)
		return kArgumentRefused;
	CommandExchange exchange(kCmdUser, kParamUnlockInfo);
	const std::int32_t result = exchange.run(port, open_flag);
	if (exchange.hasData()) {
		std::uint8_t info[kUnlockInfoSize];
		exchange.copyData(0, info, sizeof info);
		FormatHex(info, sizeof info, text, false);
		text[2 * kUnlockInfoSize] = '\0';
	}
	return result;
}

}  // extern "C"

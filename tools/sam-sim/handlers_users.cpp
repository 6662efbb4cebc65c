// Module users, the clock and the unlock information (command 0x1F).
#include "module_state.h"

#include <algorithm>
#include <optional>

namespace samsim {

namespace {

constexpr std::uint8_t kStatusBeyondAuthority = 0x23;
constexpr std::uint8_t kStatusLoginFailed = 0x61;
constexpr std::uint8_t kStatusPasswordFailed = 0x62;
constexpr std::uint8_t kStatusAddFailed = 0x64;
constexpr std::uint8_t kStatusDeleteFailed = 0x65;
constexpr std::uint8_t kStatusAlreadyLoggedIn = 0x67;
constexpr std::uint8_t kStatusListFailed = 0x69;
constexpr std::uint8_t kStatusNotNow = 0x6F;
// Names and passwords share this width: Fields cuts requests by it and TextField pads to it.
constexpr std::size_t kField = 16;

// A user block: two 16-byte fields. Anything else is a wrong command.
bool Fields(const Request& request, std::size_t count, Bytes* first, Bytes* second = nullptr)
{
	// The exact size is checked before any copy, which keeps the iterators inside the data. Pass a
	// second output only with a count of 2.
	if (request.data.size() != count * kField)
		return false;
	*first = Bytes(request.data.begin(), request.data.begin() + kField);
	if (second)
		*second = Bytes(request.data.begin() + kField, request.data.begin() + 2 * kField);
	return true;
}

// Checks run in the order size, existing login, credentials, so a second login answers 0x67 even
// with a wrong password.
Reply Login(Module& module, const Request& request)
{
	UserState& users = module.extension<UserState>();
	Bytes name, password;
	if (!Fields(request, 2, &name, &password))
		return StatusReply(kStatusWrongCommand);
	if (users.loggedIn)
		return StatusReply(kStatusAlreadyLoggedIn);
	// The unlock pair is compared apart from the user table and logs in without an entry there.
	const bool unlock = name == users.unlockName && password == users.unlockKey;
	const auto it = users.users.find(name);
	if (!unlock && (it == users.users.end() || it->second != password))
		return StatusReply(kStatusLoginFailed);
	users.loggedIn = name;
	return StatusReply(kStatusOk);
}

// Succeeds with nobody logged in. Management ends too, so the next login has to begin it again.
Reply Logout(Module& module, const Request&)
{
	UserState& users = module.extension<UserState>();
	users.loggedIn.reset();
	users.managing = false;
	return StatusReply(kStatusOk);
}

// First field: the new password; second field: the current one.
Reply ChangeOwn(Module& module, const Request& request)
{
	UserState& users = module.extension<UserState>();
	Bytes fresh, current;
	if (!Fields(request, 2, &fresh, &current))
		return StatusReply(kStatusWrongCommand);
	if (!users.loggedIn)
		return StatusReply(kStatusBeyondAuthority);
	const auto it = users.users.find(*users.loggedIn);
	// A login through the unlock pair may have no entry in the table; it then gets 0x62, the same
	// answer as a wrong current password.
	if (it == users.users.end() || it->second != current)
		return StatusReply(kStatusPasswordFailed);
	it->second = fresh;
	return StatusReply(kStatusOk);
}

// Adding, deleting and resetting users needs a logged-in user and management begun; a block
// of the wrong size is a wrong command before that. The status to answer when the request
// goes no further.
std::optional<Reply> RefuseManaging(const UserState& users, const Request& request, std::size_t count, Bytes* name,
                                    Bytes* password = nullptr)
{
	if (!Fields(request, count, name, password))
		return StatusReply(kStatusWrongCommand);
	// Both flags are needed: Login alone does not open management, BeginManaging must follow it.
	if (!users.loggedIn || !users.managing)
		return StatusReply(kStatusBeyondAuthority);
	return std::nullopt;
}

// Sets another user's password without asking for the old one. An unknown name answers 0x62 and
// creates no user.
Reply ChangeOther(Module& module, const Request& request)
{
	UserState& users = module.extension<UserState>();
	Bytes name, password;
	if (const auto refused = RefuseManaging(users, request, 2, &name, &password))
		return *refused;
	const auto it = users.users.find(name);
	if (it == users.users.end())
		return StatusReply(kStatusPasswordFailed);
	it->second = password;
	return StatusReply(kStatusOk);
}

Reply Add(Module& module, const Request& request)
{
	UserState& users = module.extension<UserState>();
	Bytes name, password;
	if (const auto refused = RefuseManaging(users, request, 2, &name, &password))
		return *refused;
	// Names are padded with zeros, so a zero first byte means an empty name. Duplicates and a full
	// table get the same 0x64, which leaves existing passwords untouched.
	if (name[0] == 0 || users.users.count(name) != 0 || users.users.size() >= users.capacity)
		return StatusReply(kStatusAddFailed);
	users.users[name] = password;
	return StatusReply(kStatusOk);
}

Reply Delete(Module& module, const Request& request)
{
	UserState& users = module.extension<UserState>();
	Bytes name;
	if (const auto refused = RefuseManaging(users, request, 1, &name))
		return *refused;
	// The order matters, because erase deletes while it tests. Comparing with the logged-in name
	// first keeps that user in the table; an unknown name erases nothing and also answers 0x65.
	if (users.loggedIn == name || users.users.erase(name) == 0)
		return StatusReply(kStatusDeleteFailed);
	return StatusReply(kStatusOk);
}

// The answer is a one-byte count followed by the 16-byte names, without passwords. The two sample
// users give 1 + 2 * 16 = 33 bytes.
Reply List(Module& module, const Request&)
{
	const UserState& users = module.extension<UserState>();
	if (!users.loggedIn)
		return StatusReply(kStatusListFailed);
	Bytes data{static_cast<std::uint8_t>(users.users.size())};
	for (const auto& [name, password] : users.users)
		data.insert(data.end(), name.begin(), name.end());
	return StatusReply(kStatusOk, std::move(data));
}

// Any logged-in user may begin, and beginning twice is harmless: the flag simply stays set.
Reply BeginManaging(Module& module, const Request&)
{
	UserState& users = module.extension<UserState>();
	if (!users.loggedIn)
		return StatusReply(kStatusBeyondAuthority);
	users.managing = true;
	return StatusReply(kStatusOk);
}

// Only closes management. Add, Delete and ChangeOther have already changed the table by then, so
// nothing is applied or undone here.
Reply ConfirmManaging(Module& module, const Request&)
{
	UserState& users = module.extension<UserState>();
	if (!users.managing)
		return StatusReply(kStatusNotNow);
	users.managing = false;
	return StatusReply(kStatusOk);
}

Reply GetClock(Module& module, const Request&)
{
	const std::string& text = module.extension<ClockState>().text;
	return StatusReply(kStatusOk, Bytes(text.begin(), text.end()));
}

Reply SetClock(Module& module, const Request& request)
{
	// Exactly twelve ASCII digits are accepted; anything else answers 0x21 and leaves the clock
	// text as it was.
	if (request.data.size() != 12 ||
	    !std::all_of(request.data.begin(), request.data.end(), [](std::uint8_t c) { return c >= '0' && c <= '9'; }))
		return StatusReply(kStatusWrongCommand);
	module.extension<ClockState>().text.assign(request.data.begin(), request.data.end());
	return StatusReply(kStatusOk);
}

// Each handler checks login and management for itself; the table only maps the parameter of 0x1F
// to a function.
void AddUserHandlers(Module& module)
{
	module.setHandler(0x1F, 0x00, Login);
	module.setHandler(0x1F, 0x01, Logout);
	module.setHandler(0x1F, 0x02, [](Module& m, const Request&) {
		return StatusReply(kStatusOk, m.extension<UserState>().unlockInfo);
	});
	module.setHandler(0x1F, 0x03, ChangeOwn);
	module.setHandler(0x1F, 0x04, Add);
	module.setHandler(0x1F, 0x05, Delete);
	module.setHandler(0x1F, 0x06, ChangeOther);
	module.setHandler(0x1F, 0x07, List);
	module.setHandler(0x1F, 0x08, BeginManaging);
	module.setHandler(0x1F, 0x09, GetClock);
	module.setHandler(0x1F, 0x0A, SetClock);
	module.setHandler(0x1F, 0xFF, ConfirmManaging);
}

// Registers the family before main starts, so a Module built there already has these handlers.
const Installer kInstall(&AddUserHandlers);

}  // namespace

// Pads with zero bytes and cuts text beyond 16: "admin" becomes five letters and eleven zeros.
Bytes TextField(const std::string& text)
{
	Bytes field(text.begin(), text.end());
	field.resize(kField, 0);
	return field;
}

// The sample module's users. Test data only: a real module keeps its own.
UserState::UserState()
	: unlockName(TextField("ferrow")),
	  unlockKey{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}
{
	// Keys and passwords are stored padded and compared whole, so a request must pad with zeros
	// too; spaces would not match.
	users[TextField("admin")] = TextField("admin-pass");
	users[TextField("operator")] = TextField("op-pass");
	// Eighteen bytes in steps of 3, from 0xA0 to 0xD3, so none overflows.
	for (std::size_t i = 0; i < 18; ++i)
		unlockInfo.push_back(static_cast<std::uint8_t>(0xA0 + i * 3));
}

}  // namespace samsim

// idreader: talk to an identity-card reader from the command line.
//
// A run has two phases: the command line is checked completely first (usage errors exit 2 and
// nothing reaches the reader; passwords are read then too), then the command runs.

#include "idreader.h"

#include "card_report.h"
#include "command_line.h"
#include "explain.h"
#include "platform.h"
#include "report.h"
#include "reader_list.h"
#include "watch.h"


#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace {

constexpr int kOpenForExchange = IDREADER_OPEN_EACH;
constexpr int kSuccess = IDREADER_SUCCESS;
constexpr int kCardFound = IDREADER_STATUS_CARD_FOUND;
constexpr int kFileError = IDREADER_FILE_ERROR;
constexpr std::size_t kMaxAnswerData = IDREADER_APP_MESSAGE_SIZE;
constexpr std::size_t kMaxAppMessage = IDREADER_APP_MESSAGE_MAX_WRITE;
constexpr std::size_t kFieldSize = IDREADER_USER_FIELD_SIZE;
constexpr std::size_t kTextBlockSize = IDREADER_TEXT_BLOCK_SIZE;
constexpr std::size_t kPhotoBlockSize = IDREADER_PHOTO_BLOCK_SIZE;
constexpr std::uint32_t kMaxUsers = IDREADER_USER_LIST_MAX_NAMES;
constexpr unsigned kRates[] = {115200, 57600, 38400, 19200, 9600};

struct Plan {
	std::function<Outcome()> run;
	bool reportToStderr = false;  // standard output carries a data block
};

std::string Hex(const unsigned char* bytes, std::size_t count)
{
	static constexpr char kDigits[] = "0123456789ABCDEF";
	std::string text;
	for (std::size_t i = 0; i < count; ++i) {
		text += kDigits[bytes[i] >> 4];
		text += kDigits[bytes[i] & 0x0F];
	}
	return text;
}

std::vector<unsigned char> ParseHex(std::string_view text)
{
	auto value = [](char c) -> int {
		if (std::isxdigit(static_cast<unsigned char>(c)) == 0)
			return -1;
		return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
	};
	if (text.size() % 2 != 0)
		throw UsageError("hex data needs an even number of digits");
	std::vector<unsigned char> bytes;
	for (std::size_t i = 0; i < text.size(); i += 2) {
		const int high = value(text[i]);
		const int low = value(text[i + 1]);
		if (high < 0 || low < 0)
			throw UsageError("not hexadecimal: " + std::string(text));
		bytes.push_back(static_cast<unsigned char>(high << 4 | low));
	}
	return bytes;
}

unsigned ParseRate(const std::string& text)
{
	for (unsigned rate : kRates)
		if (text == std::to_string(rate))
			return rate;
	throw UsageError("not a supported baud rate: " + text + " (use 115200, 57600, 38400, 19200 or 9600)");
}

std::string CheckName(const std::string& name)
{
	if (name.empty() || name.size() > kFieldSize)
		throw UsageError("a user name has 1 to 16 characters: " + name);
	return name;
}

// Reads one line of standard input, without echo when it is a terminal.
std::string ReadSecret(const char* prompt)
{
	const bool terminal = SilenceInputEcho();
	if (terminal)
		std::fprintf(stderr, "%s: ", prompt);
	std::string line;
	const bool got = static_cast<bool>(std::getline(std::cin, line));
	if (terminal) {
		RestoreInputEcho();
		std::fputc('\n', stderr);
	}
	if (!got)
		throw UsageError(std::string("no ") + prompt + " on standard input");
	if (!line.empty() && line.back() == '\r')
		line.pop_back();
	return line;
}

// Overwrites a password held in a string before it is freed.
void Forget(std::string& secret)
{
	volatile char* p = secret.data();
	for (std::size_t i = 0; i < secret.size(); ++i)
		p[i] = 0;
	secret.clear();
}

// A password the module will keep: longer ones would be cut without a word.
std::string ReadNewPassword(const char* prompt)
{
	std::string password = ReadSecret(prompt);
	if (password.size() > kFieldSize) {
		Forget(password);
		throw UsageError(std::string("the ") + prompt + " has more than 16 characters");
	}
	return password;
}

class Arguments {
public:
	explicit Arguments(std::vector<std::string> words) : words_(std::move(words)) {}
	bool empty() const { return next_ >= words_.size(); }
	std::string take(const char* what)
	{
		if (empty())
			throw UsageError(std::string("missing ") + what);
		return words_[next_++];
	}
	std::string takeOr(const char* fallback) { return empty() ? fallback : words_[next_++]; }
	void done() const
	{
		if (!empty())
			throw UsageError("unexpected argument: " + words_[next_]);
	}

private:
	std::vector<std::string> words_;
	std::size_t next_ = 0;
};

Outcome Finish(int code, int success, int port, std::string message)
{
	Outcome outcome;
	outcome.result = code;
	outcome.ok = code == success;
	if (outcome.ok) {
		outcome.message = std::move(message);
	} else {
		Explained explained = ExplainResult(code, port);
		outcome.message = std::move(explained.what);
		outcome.advice = std::move(explained.advice);
	}
	return outcome;
}

Outcome Samid(int port)
{
	char text[IDREADER_SAM_ID_TEXT_SIZE] = {};
	unsigned char id[IDREADER_SAM_ID_SIZE] = {};
	int code = SDT_GetSAMIDToStr(port, text, kOpenForExchange);
	if (code == kSuccess)
		code = SDT_GetSAMID(port, id, kOpenForExchange);
	Outcome outcome = Finish(code, kSuccess, port, std::string("module identity ") + text);
	if (outcome.ok) {
		outcome.add("samid", text);
		outcome.add("samid_hex", Hex(id, sizeof id));
	}
	return outcome;
}

Outcome Find(int port)
{
	unsigned char data[IDREADER_FIND_DATA_SIZE] = {};
	Outcome outcome = Finish(SDT_StartFindIDCard(port, data, kOpenForExchange), kCardFound, port, "card found");
	if (outcome.ok)
		outcome.add("find_data", Hex(data, sizeof data));
	return outcome;
}

Outcome Select(int port)
{
	unsigned char data[IDREADER_SELECT_DATA_SIZE] = {};
	Outcome outcome = Finish(SDT_SelectIDCard(port, data, kOpenForExchange), kSuccess, port, "card selected");
	if (outcome.ok)
		outcome.add("select_data", Hex(data, sizeof data));
	return outcome;
}

// Writes a block to a file, or to standard output for "-". Empty on success, else the failure.
std::string WriteBlock(const std::string& path, const unsigned char* bytes, std::size_t count)
{
	if (path == "-") {
		SetBinaryOutput(stdout);
		if (std::fwrite(bytes, 1, count, stdout) != count || std::fflush(stdout) != 0)
			return std::string("cannot write to standard output: ") + std::strerror(errno);
		return "";
	}
	std::FILE* file = std::fopen(path.c_str(), "wb");
	if (!file)
		return "cannot create " + path + ": " + std::strerror(errno);
	const bool written = std::fwrite(bytes, 1, count, file) == count;
	const int error = errno;
	if (std::fclose(file) != 0 || !written)
		return "cannot write " + path + ": " + std::strerror(written ? errno : error);
	return "";
}

Plan PlanRead(int port, Arguments& args, bool json)
{
	std::string textPath, photoPath;
	while (!args.empty()) {
		const std::string option = args.take("option");
		if (option == "--text")
			textPath = args.take("file after --text");
		else if (option == "--photo")
			photoPath = args.take("file after --photo");
		else
			throw UsageError("unknown option for read: " + option);
	}
	const bool toStdout = textPath == "-" || photoPath == "-";
	if (textPath == "-" && photoPath == "-")
		throw UsageError("only one of --text and --photo can go to standard output");
	if (toStdout && json)
		throw UsageError("--json needs standard output for itself; give --text or --photo a file");

	Plan plan;
	plan.reportToStderr = toStdout;
	plan.run = [port, textPath, photoPath] {
		Outcome found = Find(port);
		if (!found.ok)
			return found;
		Outcome selected = Select(port);
		if (!selected.ok) {
			selected.message = "a card was found, but " + selected.message;
			return selected;
		}
		unsigned char text[kTextBlockSize] = {}, photo[kPhotoBlockSize] = {};
		unsigned textLength = 0, photoLength = 0;
		const int code = SDT_ReadBaseMsg(port, text, &textLength, photo, &photoLength, kOpenForExchange);
		Outcome outcome = Finish(code, kSuccess, port, "card read from " + PortName(port));
		if (!outcome.ok) {
			outcome.message = "the card was found and selected, but " + outcome.message;
			return outcome;
		}
		for (const auto& [path, bytes, length] : {std::tuple{textPath, text, textLength}, std::tuple{photoPath, photo, photoLength}}) {
			if (path.empty())
				continue;
			if (std::string failure = WriteBlock(path, bytes, length); !failure.empty()) {
				outcome.ok = false;
				outcome.result = kFileError;
				outcome.message = "the card was read, but " + failure;
				return outcome;
			}
		}
		AddCard(outcome, text, textLength, photo, photoLength);
		outcome.members.emplace_back("text_length", std::to_string(textLength));
		outcome.members.emplace_back("photo_length", std::to_string(photoLength));
		if (!textPath.empty())
			outcome.members.emplace_back("text_file", JsonString(textPath));
		if (!photoPath.empty())
			outcome.members.emplace_back("photo_file", JsonString(photoPath));
		return outcome;
	};
	return plan;
}

Outcome Iinsndn(int port)
{
	char chars[IDREADER_IINSNDN_CHARS + 1] = {};  // the library writes no terminator
	Outcome outcome = Finish(SDT_ReadIINSNDNToASCII(port, chars, kOpenForExchange), kSuccess, port, "IINSNDN read");
	if (outcome.ok)
		outcome.add("iinsndn", chars);
	return outcome;
}

Plan PlanAppMsg(int port, Arguments& args)
{
	const std::string action = args.take("appmsg action (new, all, write, confirm, cancel, room or appno)");
	if (action == "new" || action == "all") {
		args.done();
		return {[port, action] {
			static unsigned char data[kMaxAnswerData];
			unsigned length = 0;
			const int code = action == "new" ? SDT_ReadNewAppMsg(port, data, &length, kOpenForExchange)
			                                 : SDT_ReadAllAppMsg(port, data, &length, kOpenForExchange);
			Outcome outcome = Finish(code, kSuccess, port, "app messages read");
			if (outcome.ok) {
				outcome.addNumber("length", length);
				outcome.add("data", Hex(data, length));
			}
			return outcome;
		}};
	}
	if (action == "write" || action == "confirm") {
		const std::vector<unsigned char> bytes = ParseHex(args.take("hex data"));
		args.done();
		if (bytes.size() > kMaxAppMessage)
			throw UsageError("an app message has at most 3062 bytes");
		if (action == "confirm")
			return {[port, bytes] {
				return Finish(SDT_WriteAppMsgOK(port, bytes.data(), static_cast<unsigned>(bytes.size()), kOpenForExchange),
				              kSuccess, port, "app message written");
			}};
		return {[port, bytes] {
			static unsigned char answer[kMaxAnswerData];
			unsigned length = 0;
			Outcome outcome = Finish(SDT_WriteAppMsg(port, bytes.data(), static_cast<unsigned>(bytes.size()), answer, &length,
			                                         kOpenForExchange),
			                         kSuccess, port, "app message write begun");
			if (outcome.ok)
				outcome.add("answer", Hex(answer, length));
			return outcome;
		}};
	}
	args.done();
	if (action == "cancel")
		return {[port] {
			return Finish(SDT_CancelWriteAppMsg(port, kOpenForExchange), kSuccess, port, "app message write cancelled");
		}};
	if (action == "room" || action == "appno")
		return {[port, action] {
			// The module answers 4 bytes to either request; the library hands back no count.
			static unsigned char data[kMaxAnswerData];
			const int code = action == "room" ? SDT_UsableAppMsg(port, data, kOpenForExchange)
			                                  : SDT_ReadAppNo(port, data, kOpenForExchange);
			Outcome outcome = Finish(code, kSuccess, port, action == "room" ? "usable app-message room" : "app number");
			if (outcome.ok)
				outcome.add(action, Hex(data, 4));
			return outcome;
		}};
	throw UsageError("unknown appmsg action: " + action);
}

Plan PlanTime(int port, Arguments& args)
{
	const std::string action = args.takeOr("get");
	if (action == "get") {
		args.done();
		return {[port] {
			char text[IDREADER_CLOCK_TEXT_SIZE] = {};
			const int code = SDT_GetCurrTime(port, text, kOpenForExchange);
			Outcome outcome = Finish(code, kSuccess, port, std::string("module clock ") + text);
			if (outcome.ok)
				outcome.add("time", text);
			return outcome;
		}};
	}
	if (action == "set") {
		const std::string text = args.take("clock text");
		args.done();
		if (text.size() != 12)
			throw UsageError("the clock text has exactly 12 characters");
		return {[port, text] { return Finish(SDT_SetCurrTime(port, text.c_str(), kOpenForExchange), kSuccess, port, "clock set"); }};
	}
	throw UsageError("unknown time action: " + action);
}

bool IsUnlockUser(const std::string& name)
{
	return name.rfind("ferrow", 0) == 0;
}

Plan PlanUser(int port, Arguments& args)
{
	const std::string action =
	    args.take("user action (login, logout, passwd, setpwd, add, delete, list, begin, confirm or unlock)");
	if (action == "login" || action == "setpwd" || action == "add") {
		const std::string name = CheckName(args.take("user name"));
		args.done();
		auto password = std::make_shared<std::string>(action == "login" ? ReadSecret("password") : ReadNewPassword("password"));
		if (action == "login" && IsUnlockUser(name) &&
		    (password->size() != 32 || password->find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)) {
			Forget(*password);
			throw UsageError("the unlock user's password is exactly 32 hexadecimal digits");
		}
		return {[port, action, name, password] {
			int code;
			if (action == "login")
				code = SDT_SAMLogin(port, name.c_str(), password->c_str(), kOpenForExchange);
			else if (action == "setpwd")
				code = SDT_ChangeOtherPwd(port, name.c_str(), password->c_str(), kOpenForExchange);
			else
				code = SDT_AddSAMUser(port, name.c_str(), password->c_str(), kOpenForExchange);
			Forget(*password);
			const char* done = action == "login" ? "logged in" : action == "setpwd" ? "password set" : "user added";
			return Finish(code, kSuccess, port, name + ": " + done);
		}};
	}
	if (action == "passwd") {
		args.done();
		auto current = std::make_shared<std::string>(ReadSecret("current password"));
		auto fresh = std::make_shared<std::string>(ReadNewPassword("new password"));
		return {[port, current, fresh] {
			const int code = SDT_ChangeOwnPwd(port, current->c_str(), fresh->c_str(), kOpenForExchange);
			Forget(*current);
			Forget(*fresh);
			return Finish(code, kSuccess, port, "password changed");
		}};
	}
	if (action == "delete") {
		const std::string name = CheckName(args.take("user name"));
		args.done();
		return {[port, name] {
			return Finish(SDT_DeleteSAMUser(port, name.c_str(), kOpenForExchange), kSuccess, port, name + ": user deleted");
		}};
	}
	args.done();
	if (action == "logout")
		return {[port] { return Finish(SDT_SAMLogout(port, kOpenForExchange), kSuccess, port, "logged out"); }};
	if (action == "begin")
		return {[port] {
			return Finish(SDT_PowerManagerBegin(port, kOpenForExchange), kSuccess, port, "user management begun");
		}};
	if (action == "confirm")
		return {[port] {
			return Finish(SDT_UserManagerOK(port, kOpenForExchange), kSuccess, port, "user management confirmed");
		}};
	if (action == "unlock")
		return {[port] {
			char text[IDREADER_UNLOCK_TEXT_SIZE] = {};
			Outcome outcome =
			    Finish(SDT_GetUnlockMsgToStr(port, text, kOpenForExchange), kSuccess, port, "unlock information read");
			if (outcome.ok)
				outcome.add("unlock", text);
			return outcome;
		}};
	if (action == "list")
		return {[port] {
			static unsigned char list[IDREADER_USER_LIST_SIZE];
			Outcome outcome = Finish(SDT_ListUser(port, list, kOpenForExchange), kSuccess, port, "");
			if (!outcome.ok)
				return outcome;
			std::uint32_t count;
			std::memcpy(&count, list, sizeof count);
			if (count > kMaxUsers)
				count = kMaxUsers;
			outcome.message = std::to_string(count) + (count == 1 ? " operator" : " operators");
			std::string users = "[";
			for (std::uint32_t i = 0; i < count; ++i) {
				const char* name = reinterpret_cast<const char*>(list + 4 + kFieldSize * i);
				const std::string text(name, ::strnlen(name, kFieldSize));
				users += (i ? "," : "") + std::string("{\"name\":") + JsonString(text) + "}";
				outcome.lines.push_back("  " + text);
			}
			outcome.addJson("count", std::to_string(count));
			outcome.addJson("users", users + "]");
			return outcome;
		}};
	throw UsageError("unknown user action: " + action);
}

Plan PlanBaud(int port, Arguments& args)
{
	const std::string action = args.takeOr("get");
	if (action == "get") {
		args.done();
		return {[port] {
			unsigned rate = 0;
			const int code = SDT_GetCOMBaud(port, &rate);
			Outcome outcome =
			    Finish(code, kSuccess, port, "the reader on " + PortName(port) + " answers at " + std::to_string(rate) + " baud");
			if (outcome.ok)
				outcome.addNumber("baud", rate);
			return outcome;
		}};
	}
	if (action == "set") {
		const unsigned rate = ParseRate(args.take("baud rate"));
		std::optional<unsigned> from;
		if (!args.empty()) {
			const std::string option = args.take("option");
			if (option != "--from")
				throw UsageError("unknown option for baud set: " + option);
			from = ParseRate(args.take("rate after --from"));
		}
		args.done();
		return {[port, rate, from]() mutable {
			if (!from) {
				unsigned found = 0;
				const int code = SDT_GetCOMBaud(port, &found);
				if (code != kSuccess)
					return Finish(code, kSuccess, port, "");
				from = found;
			}
			Outcome outcome = Finish(SDT_SetCOMBaud(port, *from, rate), kSuccess, port,
			                         "reader switched from " + std::to_string(*from) + " to " + std::to_string(rate) + " baud");
			if (outcome.ok)
				outcome.addNumber("baud", rate);
			return outcome;
		}};
	}
	throw UsageError("unknown baud action: " + action);
}

// The module identity of a bound USB reader, as hexadecimal digits; "" when it does not answer.
std::string SamIdHex(int port)
{
	unsigned char id[IDREADER_SAM_ID_SIZE] = {};
	return SDT_GetSAMID(port, id, kOpenForExchange) == kSuccess ? Hex(id, sizeof id) : "";
}

Outcome List()
{
	const ReaderList list = ListReaders();
	Outcome outcome;
	outcome.ok = true;
	outcome.result = kSuccess;
	outcome.advice = ListAdvice(list);
	const std::size_t count = list.usb.size();
	outcome.message = count == 0 ? std::string("no USB reader attached")
	                             : std::to_string(count) + " USB reader" + (count == 1 ? "" : "s") + " attached (" +
	                                   list.mode + " mode: " +
	                                   (list.mode == "registry" ? "slots by module identity" : "slots in listing order") + ")";
	std::string readers = "[";
	for (std::size_t i = 0; i < count; ++i) {
		const idreader_reader& reader = list.usb[i];
		// A reader bound to no slot cannot be asked through the library.
		const std::string samId = reader.port == 0 ? "" : SamIdHex(reader.port);
		readers += std::string(i ? "," : "") + "{\"port\":" + std::to_string(reader.port) +
		           ",\"slot\":" + std::to_string(reader.port == 0 ? 0 : reader.port - 1000) +
		           ",\"path\":" + JsonString(reader.device) + ",\"samid\":" + (samId.empty() ? "null" : JsonString(samId)) + "}";
		outcome.lines.push_back("  " + (reader.port == 0 ? std::string("no slot  ") : "port " + std::to_string(reader.port)) +
		                        "  " + reader.device + "  module " +
		                        (reader.port == 0      ? "not asked (bound to no slot)"
		                         : samId.empty()        ? "not answering (cannot be opened)"
		                                                : samId));
	}
	outcome.addJson("mode", list.mode.empty() ? "null" : JsonString(list.mode));
	outcome.addJson("settings", JsonString(list.settingsPath));
	outcome.addJson("usb_ids", JsonString(list.usbIds));
	outcome.addJson("readers", readers + "]");

	std::string serial = "[";
	const SerialPortListing ports = ListSerialPorts(list);
	outcome.lines.push_back(ports.ports.empty() ? ports.none : ports.heading);
	for (std::size_t i = 0; i < ports.ports.size(); ++i) {
		const ListedSerialPort& port = ports.ports[i];
		const std::string name = "COM" + std::to_string(port.port);
		serial += std::string(i ? "," : "") + "{\"port\":" + std::to_string(port.port) + ",\"name\":\"" + name +
		          "\",\"path\":" + JsonString(port.path) + ",\"present\":" + (port.present ? "true" : "false") + "}";
		outcome.lines.push_back("  " + name + "  " + port.path + (port.present ? "" : "  (missing)"));
	}
	outcome.addJson("serial_ports", serial + "]");
	return outcome;
}

Outcome Simple(int port, int code, const char* done)
{
	return Finish(code, kSuccess, port, done);
}

Plan MakePlan(const CommandInfo& info, const Invocation& invocation, Arguments& args)
{
	const int port = invocation.port;
	const std::string name = info.name;
	if (name == "read")
		return PlanRead(port, args, invocation.json);
	if (name == "appmsg")
		return PlanAppMsg(port, args);
	if (name == "time")
		return PlanTime(port, args);
	if (name == "user")
		return PlanUser(port, args);
	if (name == "baud")
		return PlanBaud(port, args);
	args.done();
	if (name == "list")
		return {List};
	if (name == "status")
		return {[port] { return Simple(port, SDT_GetSAMStatus(port, kOpenForExchange), "module ready"); }};
	if (name == "reset")
		return {[port] { return Simple(port, SDT_ResetSAM(port, kOpenForExchange), "module reset"); }};
	if (name == "samid")
		return {[port] { return Samid(port); }};
	if (name == "find")
		return {[port] { return Find(port); }};
	if (name == "select")
		return {[port] { return Select(port); }};
	if (name == "iinsndn")
		return {[port] { return Iinsndn(port); }};
	throw UsageError("unknown command: " + name);
}

}  // namespace

int main(int argc, char** argv)
{
	PrepareConsole();
	std::string helpHint = "idreader --help";
	try {
		const Invocation invocation = ParseCommandLine(argc, argv);
		if (FindCommand(invocation.command))
			helpHint = "idreader " + invocation.command + " --help";
		if (invocation.version) {
			std::fputs(VersionText().c_str(), stdout);
			return 0;
		}
		const CommandInfo* info = invocation.command.empty() ? nullptr : FindCommand(invocation.command);
		if (!invocation.command.empty() && !info)
			throw UsageError("unknown command: " + invocation.command);
		if (info && std::string_view(info->name) == "help") {
			const CommandInfo* about = invocation.words.empty() ? nullptr : FindCommand(invocation.words.front());
			if (!invocation.words.empty() && !about)
				throw UsageError("unknown command: " + invocation.words.front());
			std::fputs((about ? CommandHelp(*about) : OverviewHelp()).c_str(), stdout);
			return 0;
		}
		if (invocation.helpAll) {
			std::fputs(FullHelp().c_str(), stdout);
			return 0;
		}
		if (invocation.help) {
			std::fputs((info ? CommandHelp(*info) : OverviewHelp()).c_str(), stdout);
			return 0;
		}
		if (!info)
			throw UsageError("missing command");
		if (info->ports == PortUse::kSerialOnly && invocation.port > IDREADER_PORT_COUNT)
			throw UsageError(std::string(info->name) + " works on serial ports only (COM1 to COM16), not on " +
			                 PortName(invocation.port));

		if (std::string_view(info->name) == "watch") {
			WatchOptions options = ParseWatchOptions(invocation.words);
			if (invocation.portGiven)
				options.ports = {invocation.port};
			options.json = invocation.json;
			return RunWatch(options);
		}
		Arguments args(invocation.words);
		const Plan plan = MakePlan(*info, invocation, args);
		const Outcome outcome = plan.run();
		PrintTarget target;
		target.json = invocation.json;
		target.command = invocation.command;
		target.port = info->ports == PortUse::kNone ? 0 : invocation.port;
		target.textOut = plan.reportToStderr ? stderr : stdout;
		PrintOutcome(outcome, target);
		return outcome.ok ? 0 : 1;
	} catch (const UsageError& error) {
		std::fprintf(stderr, "idreader: %s\nTry '%s'.\n", error.text().c_str(), helpHint.c_str());
		return 2;
	}
}

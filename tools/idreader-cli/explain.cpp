/*
 * Turns a result code and the port it came from into a sentence on what went wrong and a list of
 * things to do. ExplainResult sends serial and USB ports to their own functions, which look at the
 * device, the reader list and the last open error. Those functions fill out.what only for codes
 * that depend on the port; an empty out.what is the signal to go on to the status table and then
 * to the library's own text. Device and list are examined at the time of the call, so the
 * explanation describes the system as it is then and belongs right after the failure.
 */
#include "explain.h"

#include "idreader.h"
#include "platform.h"
#include "port_facts.h"
#include "reader_list.h"

#include <cstdio>
#include <string_view>

namespace {

// A row pairs a module status with its words. The strings are literals, so the table can be
// constexpr and needs no initialisation at run time.
struct StatusWords {
	int code;
	const char* what;
	const char* advice;  // nullptr: nothing to add
};

constexpr char kHoldStill[] = "Place the card flat on the reader, hold it still and try again.";
// PORT in capitals is a placeholder that ExplainResult searches for and fills in. If it were lost
// in a rewording, USB users would get this advice about line speed too.
constexpr char kCheckLine[] =
    "Try again; if it keeps happening, check the cable and the line speed ('idreader --port PORT baud get').";

// The module's statuses, for the person at the reader. Library codes 1 to 9 come later, with
// the port's particulars.
constexpr StatusWords kStatuses[] = {
	{IDREADER_STATUS_MODULE_CHECKSUM_ERROR, "the reader module received a damaged request", kCheckLine},
	{IDREADER_STATUS_MODULE_TIMEOUT, "the reader module received only part of the request in time", kCheckLine},
	{IDREADER_STATUS_WRONG_COMMAND, "the reader module refused the command or one of its arguments",
	 "Check the arguments: 'idreader COMMAND --help'."},
	{IDREADER_STATUS_BEYOND_AUTHORITY, "this needs more authority than the logged-in operator has, or no operator is logged in",
	 "Log in as an operator allowed to do it: 'idreader user login NAME'."},
	{IDREADER_STATUS_CANNOT_ISSUE_OFFSITE, "the module refuses to issue this here (issuing off-site is not allowed)", nullptr},
	{IDREADER_STATUS_CARD_AUTH_FAILED, "the card did not accept the reader (authentication of the reader failed)", kHoldStill},
	{IDREADER_STATUS_DEVICE_AUTH_FAILED, "the reader could not authenticate the card; it may be damaged or not genuine", kHoldStill},
	{IDREADER_STATUS_VERIFY_FAILED, "the card's data failed verification; it may be damaged or not genuine", kHoldStill},
	{IDREADER_STATUS_FIND_NOT_DONE, "no card has been found yet", "Look for the card first: 'idreader find' ('idreader read' does it itself)."},
	{IDREADER_STATUS_UNKNOWN_CARD_TYPE, "the card on the reader is of a type this reader does not know",
	 "Check that it is an identity card or a permit the reader supports."},
	{IDREADER_STATUS_READ_FAILED, "reading the card failed: it was moved or taken away during the read", kHoldStill},
	{IDREADER_STATUS_RANDOM_FAILED, "the card did not answer the reader's authentication", kHoldStill},
	{IDREADER_STATUS_WRITE_FAILED, "writing to the card failed", kHoldStill},
	{IDREADER_STATUS_SELF_TEST_FAILED, "the reader module failed its self-test and accepts no commands",
	 "Reset it ('idreader reset') or switch the reader off and on; if that does not help, it needs service."},
	{IDREADER_STATUS_LOGIN_FAILED, "log-in refused: unknown user name or wrong password", "Check the name and the password."},
	{IDREADER_STATUS_PASSWORD_CHANGE_FAILED, "the password was not changed: the current password is wrong, or no operator is logged in",
	 "Log in first ('idreader user login NAME') and give the current password first, then the new one."},
	{IDREADER_STATUS_UNLOCK_READ_FAILED, "the module gave no unlock information", nullptr},
	{IDREADER_STATUS_ADD_USER_FAILED, "the user was not added: the name exists already, or user management has not begun",
	 "As a logged-in operator, begin user management first: 'idreader user begin'."},
	{IDREADER_STATUS_DELETE_USER_FAILED, "the user was not deleted: there is no such user, or user management has not begun",
	 "As a logged-in operator, begin user management first: 'idreader user begin'."},
	{IDREADER_STATUS_NOT_AUTHORISED, "this reader module is not authorised to do this", nullptr},
	{IDREADER_STATUS_ALREADY_LOGGED_IN, "an operator is already logged in", "Log out first: 'idreader user logout'."},
	{IDREADER_STATUS_LIST_FAILED, "no operator is logged in, so the module does not list its users",
	 "Log in first: 'idreader user login NAME'."},
	{IDREADER_STATUS_NOT_NOW, "the module cannot do this now",
	 "Finish or cancel what is under way (for example 'idreader appmsg cancel'), then try again."},
	{IDREADER_STATUS_FIND_FAILED, "no card on the reader", "Place the card flat on the reader and try again."},
	{IDREADER_STATUS_SELECT_FAILED, "the card could not be selected: it was moved or taken away", kHoldStill},
	{IDREADER_STATUS_SUCCESS, "operation succeeded", nullptr},
	{IDREADER_STATUS_EMPTY, "nothing is stored there (the item is empty)", nullptr},
	{IDREADER_STATUS_CARD_FOUND, "a card was found", nullptr},
};

// Two digits at least, so code 5 becomes "0x05". The cast makes a negative code print as eight
// hexadecimal digits, which still fits the 16 characters.
std::string Code(int code)
{
	char text[16];
	std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(code));
	return text;
}

// Writes a file mode the way chmod takes it: decimal 432 becomes "0660". The buffer holds seven
// digits, and snprintf cuts anything longer instead of overrunning.
std::string Octal(unsigned mode)
{
	char text[8];
	std::snprintf(text, sizeof text, "%04o", mode);
	return text;
}

std::string JoinList(const std::vector<std::string>& items)
{
	std::string text;
	for (std::size_t i = 0; i < items.size(); ++i)
		text += (i == 0 ? "" : ", ") + items[i];
	return text;
}

// The library's own error of the port's last failed open, with its message.
struct OpenError {
	int error = 0;
	std::string message;
};

OpenError LastOpenError(int port)
{
	// Zeroed at the start, so that message is an empty string when the library writes nothing into
	// it.
	char message[IDREADER_MESSAGE_SIZE] = {};
	OpenError out;
	out.error = idreader_open_error(port, message, sizeof message);
	out.message = message;
	return out;
}

// The failure is sorted by the state of the device, which InspectSerialDevice finds from the path
// and the saved error. Every case returns after filling out; a state without a case would leave
// out.what empty, and ExplainResult would fall back to its general texts. listed says whether the
// path came from the reader list or is the port's default, and is passed on for the sentence on
// where the path comes from.
void ExplainOpenFailure(int port, const std::string& device, bool listed, Explained& out)
{
	const std::string name = PortName(port);
	const OpenError failure = LastOpenError(port);
	const DeviceFacts facts = InspectSerialDevice(device, failure.error);
	const std::string shown = device + (facts.linkTarget.empty() ? "" : " (a link to " + facts.linkTarget + ")");
	switch (facts.state) {
	case DeviceState::kMissing: {
		out.what = "cannot open " + name + ": " + shown + " does not exist";
		out.advice.push_back("Is the reader plugged in and switched on? " + SerialDeviceOrigin(port, device, listed));
		const std::vector<std::string> candidates = ListSerialCandidates();
		out.advice.push_back(candidates.empty() ? kNoSerialCandidates
		                                        : "Serial devices present now: " + JoinList(candidates) + ".");
		return;
	}
	case DeviceState::kPermissionDenied: {
		// Without owner, group and mode there is nothing to base advice about groups on, so both
		// usual causes are named: another program, or the account's rights.
		if (!facts.ownershipKnown) {
			out.what = "cannot open " + name + ": access to " + shown + " is denied";
			out.advice.push_back("Another program may have it open, or your account may not use it: close the program that "
			                     "uses " + name + " and try again.");
			return;
		}
		out.what = "cannot open " + name + ": permission denied on " + shown + " (owner " + facts.owner + ", group " +
		           facts.group + ", mode " + Octal(facts.mode) + ")";
		// With no account name at hand, "$USER" goes into the command, and the shell fills it in
		// when the user runs it.
		const std::string account = AccountName().empty() ? "$USER" : AccountName();
		// Three remedies, tried in order. A process gets its groups when the session starts, so an
		// account added later needs a new login and no further change. Joining the group is
		// suggested only when that would help: mode 0660 & 0060 gives 0060, both read and write,
		// while 0640 gives 0040 and goes to the administrator. Group root is left out, since
		// membership would open far more than this device.
		if (facts.accountInGroup && !facts.processInGroup)
			out.advice.push_back("Your account is in group " + facts.group +
			                     ", but this session began before it was added: log out and back in (or run 'newgrp " +
			                     facts.group + "').");
		else if (!facts.group.empty() && facts.group != "root" && (facts.mode & 0060) == 0060)
			out.advice.push_back("Add your account to group " + facts.group + ": 'sudo usermod -aG " + facts.group + " " +
			                     account + "', then log out and back in.");
		else
			out.advice.push_back("Ask the administrator for read and write access to " + device + ".");
		return;
	}
	case DeviceState::kBusy: {
		out.what = "cannot open " + name + ": " + shown + " is in use by another program";
		std::vector<std::string> holders;
		// A holder without a name is shown by its number alone, so two holders may read "pid 812
		// (cat), pid 900".
		for (const ProcessRef& holder : facts.holders)
			holders.push_back("pid " + std::to_string(holder.pid) + (holder.name.empty() ? "" : " (" + holder.name + ")"));
		if (!holders.empty()) {
			out.what += ": " + JoinList(holders);
			out.advice.push_back("Close that program, or wait until it is done, and try again.");
		} else {
			out.advice.push_back("The system does not say which program holds it (it may belong to another account). "
			                     "Close the program that uses " + device + " and try again.");
		}
		return;
	}
	case DeviceState::kNotTerminal:
		out.what = "cannot open " + name + ": " + shown + " is not a serial device";
		out.advice.push_back(SerialDeviceOrigin(port, device, listed));
		return;
	// No system message is quoted here, as there is none to quote; the text keeps to the port and
	// the path.
	case DeviceState::kNoSystemError:
		out.what = "cannot open " + name + " (" + shown + ")";
		out.advice.push_back("The system reported no error; try again.");
		return;
	case DeviceState::kOtherError:
		out.what = "cannot open " + name + ": " + shown + ": " + failure.message;
		out.advice.push_back(SerialDeviceOrigin(port, device, listed));
		return;
	}
}

void ExplainSerial(int code, int port, Explained& out)
{
	const std::string name = PortName(port);
	// Kept in a variable of its own because listed is used further down and may point into it; a
	// temporary would be gone by then.
	const ReaderList list = ListReaders();
	const idreader_reader* listed = FindReader(list, port);
	// A port that is not in the list still has a device to talk about, the default one for its
	// number. The path is copied into a string in either case.
	const std::string device = listed ? listed->device : DefaultSerialDevice(port);
	switch (code) {
	// Only the codes whose explanation needs the port's name or device are handled here. The
	// others reach default with out.what empty.
	case IDREADER_PORT_ERROR:
		ExplainOpenFailure(port, device, listed != nullptr, out);
		return;
	case IDREADER_NO_ANSWER:
		out.what = "no answer in time from the reader on " + name + " (" + device + ")";
		out.advice.push_back("Check that the reader is connected to " + device + " and switched on.");
		// The name goes into a command to be typed. That works because PortName gives a serial
		// port as "COM3", a form that ParsePort accepts.
		out.advice.push_back("If it runs at another line speed, 'idreader --port " + name +
		                     " baud get' finds it (and 'baud set' changes it).");
		return;
	case IDREADER_EXCHANGE_ERROR:
		out.what = "the answer of the reader on " + name + " (" + device + ") was damaged (wrong check byte)";
		out.advice.push_back("Try again; if it keeps happening, check the cable and the line speed ('idreader --port " +
		                     name + " baud get').");
		return;
	case IDREADER_NO_BAUD_ANSWERED:
		// Every rate is tried with an open of its own: a port that would not open answers none.
		if (LastOpenError(port).error != 0) {
			ExplainOpenFailure(port, device, listed != nullptr, out);
			return;
		}
		// Reached only when the last open left no error, so the advice is about the connection and
		// the power, not about access to the device.
		out.what = "the reader on " + name + " (" + device + ") answered at none of the rates 115200, 57600, 38400, 19200, 9600";
		out.advice.push_back("Check that the reader is connected to " + device + " and switched on.");
		return;
	default:
		break;
	}
}

// Works like ExplainSerial for USB slots, but from the reader list instead of a device path. bound
// is null when no listed reader has this port, and the cases that use it allow for that.
void ExplainUsb(int code, int port, Explained& out)
{
	// Ports 1001 to 1016 stand for slots 1 to 16, so port 1003 is slot 3.
	const int slot = port - 1000;
	const std::string name = PortName(port);
	// The error first: listing the readers binds afresh, but opens nothing.
	const OpenError failure = LastOpenError(port);
	const ReaderList list = ListReaders();
	const idreader_reader* bound = FindReader(list, port);
	switch (code) {
	case IDREADER_PORT_ERROR:
		if (!bound) {
			std::vector<std::string> taken;
			// Port 0 marks a reader that is attached but bound to no slot; counting it would give
			// a slot of -1000.
			for (const idreader_reader& reader : list.usb)
				if (reader.port != 0)
					taken.push_back(std::to_string(reader.port - 1000));
			// Three situations: nothing attached, readers attached but none bound, or readers in
			// other slots. With readers at ports 1001 and 1003 and port 1002 asked for, the end
			// reads "the attached readers are in slots 1, 3".
			out.what = "cannot open " + name + ": " +
			           (list.usb.empty() ? std::string("no USB reader is attached")
			            : taken.empty()      ? "no attached USB reader is bound to a slot"
			                                 : "the slot is empty; the attached readers are in slot" +
			                                  std::string(taken.size() == 1 ? " " : "s ") + JoinList(taken));
			out.advice.push_back("'idreader list' shows the attached readers and their ports.");
			// The advice on an empty list is added only when no reader is attached at all;
			// otherwise the line about 'idreader list' is enough.
			if (list.usb.empty())
				for (std::string& line : ListAdvice(list))
					out.advice.push_back(std::move(line));
		} else if (failure.error != 0) {
			out.what = "cannot open " + name + ": the reader at " + bound->device + " cannot be opened: " + failure.message;
			out.advice.push_back(kUsbAccessAdvice);
		} else {
			// The reader is bound in the fresh list and no open error is recorded, so nothing now
			// visible accounts for the failure, and trying again is the only advice.
			out.what = "cannot open " + name + " (" + bound->device + ")";
			out.advice.push_back("The system reported no error; the readers may have changed meanwhile: try again.");
		}
		return;
	case IDREADER_EXCHANGE_ERROR:
		out.what = "the exchange with the USB reader in slot " + std::to_string(slot) +
		           (bound ? " (" + std::string(bound->device) + ")" : std::string()) + " failed";
		out.advice.push_back("Was it unplugged? 'idreader list' shows the readers attached now.");
		return;
	case IDREADER_SLOT_NOT_REGISTERED:
		out.what = "no reader is recorded for USB slot " + std::to_string(slot) + " in section [USB!] of " +
		           SettingsLocation() + " (registry mode)";
		out.advice.push_back("'idreader list' shows the slots recorded for the attached readers.");
		return;
	// No advice is added: the sentence already names the key and the file that decide this.
	case IDREADER_SLOT_DISABLED:
		out.what = "the reader recorded for USB slot " + std::to_string(slot) + " is marked not usable (key Status of [USB!] in " +
		           SettingsLocation() + ")";
		return;
	default:
		break;
	}
}

}  // namespace

// Does not check the range: everything from 1001 up is called a USB slot and everything below a
// COM port. The USB form, such as "USB slot 3 (port 1003)", is for reading only and would not be
// accepted by --port.
std::string PortName(int port)
{
	if (port >= 1001)
		return "USB slot " + std::to_string(port - 1000) + " (port " + std::to_string(port) + ")";
	return "COM" + std::to_string(port);
}

Explained ExplainResult(int code, int port)
{
	Explained out;
	// A port in neither range skips both functions and is explained from the table alone.
	if (port >= IDREADER_PORT_COM(1) && port <= IDREADER_PORT_COM(IDREADER_PORT_COUNT))
		ExplainSerial(code, port, out);
	else if (port >= IDREADER_PORT_USB(1) && port <= IDREADER_PORT_USB(IDREADER_PORT_COUNT))
		ExplainUsb(code, port, out);
	// A text written for the port wins over the table, so a code handled above never gets a second
	// explanation or more advice.
	if (out.what.empty()) {
		// The search does not stop at a match, so each code may stand in the table only once. A
		// second row would replace the sentence and add its advice to the first one's.
		for (const StatusWords& row : kStatuses) {
			if (row.code == code) {
				out.what = row.what;
				if (row.advice) {
					std::string advice = row.advice;
					// For port 3 the command becomes 'idreader --port COM3 baud get'. A USB reader
					// has no line speed to look up, so there the whole advice is exchanged for one
					// about the cable.
					if (const std::size_t at = advice.find("PORT"); at != std::string::npos)
						advice = port <= 16 ? advice.replace(at, 4, "COM" + std::to_string(port))
						                    : "Try again; if it keeps happening, check the reader's cable.";
					out.advice.push_back(std::move(advice));
				}
			}
		}
	}
	// The last resort for codes that neither the port functions nor the table know: the library's
	// own words.
	if (out.what.empty())
		out.what = idreader_result_text(code);
	// The code is added last, after the tests for an empty text, and so ends every explanation
	// whichever way it came about: code 5 adds " (0x05)".
	out.what += " (" + Code(code) + ")";
	return out;
}

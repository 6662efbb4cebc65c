#include "explain.h"

#include "idreader.h"
#include "platform.h"
#include "port_facts.h"
#include "usb_list.h"

#include "core/result_codes.h"
#include "serial/serial_line.h"
#include "serial/serial_transport.h"

#include <cstdio>
#include <string_view>

namespace {

struct StatusWords {
	int code;
	const char* what;
	const char* advice;  // nullptr: nothing to add
};

constexpr char kHoldStill[] = "Place the card flat on the reader, hold it still and try again.";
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

std::string Code(int code)
{
	char text[16];
	std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(code));
	return text;
}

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

void ExplainOpenFailure(int port, const std::string& device, Explained& out)
{
	const std::string name = PortName(port);
	const DeviceFacts facts = InspectSerialDevice(device);
	const std::string shown = device + (facts.linkTarget.empty() ? "" : " (a link to " + facts.linkTarget + ")");
	switch (facts.state) {
	case DeviceState::kMissing: {
		out.what = "cannot open " + name + ": " + shown + " does not exist";
		out.advice.push_back("Is the reader plugged in and switched on? " + SerialDeviceOrigin(port, device));
		const std::vector<std::string> candidates = ListSerialCandidates();
		out.advice.push_back(candidates.empty() ? kNoSerialCandidates
		                                        : "Serial devices present now: " + JoinList(candidates) + ".");
		return;
	}
	case DeviceState::kPermissionDenied: {
		if (!facts.ownershipKnown) {
			out.what = "cannot open " + name + ": access to " + shown + " is denied";
			out.advice.push_back("Another program may have it open, or your account may not use it: close the program that "
			                     "uses " + name + " and try again.");
			return;
		}
		out.what = "cannot open " + name + ": permission denied on " + shown + " (owner " + facts.owner + ", group " +
		           facts.group + ", mode " + Octal(facts.mode) + ")";
		const std::string account = AccountName().empty() ? "$USER" : AccountName();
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
		out.advice.push_back(SerialDeviceOrigin(port, device));
		return;
	case DeviceState::kOpenable:
		out.what = "cannot open " + name + " (" + shown + "), although it opens now";
		out.advice.push_back("It was held for a moment by another program; try again.");
		return;
	case DeviceState::kOtherError:
		out.what = "cannot open " + name + ": " + shown + ": " + ErrorText(facts.error);
		out.advice.push_back(SerialDeviceOrigin(port, device));
		return;
	}
}

void ExplainSerial(int code, int port, Explained& out)
{
	const std::string name = PortName(port);
	const std::string device = idreader::PlatformSerialDevicePath(port);
	switch (code) {
	case IDREADER_PORT_ERROR:
		ExplainOpenFailure(port, device, out);
		return;
	case IDREADER_NO_ANSWER:
		out.what = "no answer in time from the reader on " + name + " (" + device + ")";
		out.advice.push_back("Check that the reader is connected to " + device + " and switched on.");
		out.advice.push_back("If it runs at another line speed, 'idreader --port " + name +
		                     " baud get' finds it (and 'baud set' changes it).");
		return;
	case IDREADER_EXCHANGE_ERROR:
		out.what = "the answer of the reader on " + name + " (" + device + ") was damaged (wrong check byte)";
		out.advice.push_back("Try again; if it keeps happening, check the cable and the line speed ('idreader --port " +
		                     name + " baud get').");
		return;
	case IDREADER_NO_BAUD_ANSWERED:
		if (const DeviceFacts facts = InspectSerialDevice(device); facts.state != DeviceState::kOpenable) {
			ExplainOpenFailure(port, device, out);
			return;
		}
		out.what = "the reader on " + name + " (" + device + ") answered at none of the rates 115200, 57600, 38400, 19200, 9600";
		out.advice.push_back("Check that the reader is connected to " + device + " and switched on.");
		return;
	default:
		break;
	}
}

void ExplainUsb(int code, int port, Explained& out)
{
	const int slot = port - 1000;
	const std::string name = PortName(port);
	const UsbList list = ListUsbReaders();
	const UsbListedReader* bound = nullptr;
	for (const UsbListedReader& reader : list.readers)
		if (reader.port == port)
			bound = &reader;
	switch (code) {
	case IDREADER_PORT_ERROR:
		if (!list.listed) {
			out.what = "cannot open " + name + ": the USB readers cannot be listed";
			out.advice = ListAdvice(list);
		} else if (!bound) {
			std::vector<std::string> taken;
			for (const UsbListedReader& reader : list.readers)
				if (reader.port != 0)
					taken.push_back(std::to_string(reader.port - 1000));
			out.what = "cannot open " + name + ": " +
			           (list.readers.empty() ? std::string("no USB reader is attached")
			            : taken.empty()      ? "no attached USB reader is bound to a slot"
			                                 : "the slot is empty; the attached readers are in slot" +
			                                  std::string(taken.size() == 1 ? " " : "s ") + JoinList(taken));
			out.advice.push_back("'idreader list' shows the attached readers and their ports.");
			if (list.readers.empty())
				for (std::string& line : ListAdvice(list))
					out.advice.push_back(std::move(line));
		} else if (bound->samIdHex.empty()) {
			out.what = "cannot open " + name + ": the reader at " + bound->path + " cannot be opened";
			out.advice.push_back(kUsbAccessAdvice);
		} else {
			out.what = "cannot open " + name + " (" + bound->path + "), although the reader answers now";
			out.advice.push_back("It was held for a moment by another program; try again.");
		}
		return;
	case IDREADER_EXCHANGE_ERROR:
		out.what = "the exchange with the USB reader in slot " + std::to_string(slot) +
		           (bound ? " (" + bound->path + ")" : std::string()) + " failed";
		out.advice.push_back("Was it unplugged? 'idreader list' shows the readers attached now.");
		return;
	case IDREADER_SLOT_NOT_REGISTERED:
		out.what = "no reader is recorded for USB slot " + std::to_string(slot) + " in section [USB!] of " +
		           SettingsLocation() + " (registry mode)";
		out.advice.push_back("'idreader list' shows the slots recorded for the attached readers.");
		return;
	case IDREADER_SLOT_DISABLED:
		out.what = "the reader recorded for USB slot " + std::to_string(slot) + " is marked not usable (key Status of [USB!] in " +
		           SettingsLocation() + ")";
		return;
	default:
		break;
	}
}

}  // namespace

std::string PortName(int port)
{
	if (port >= 1001)
		return "USB slot " + std::to_string(port - 1000) + " (port " + std::to_string(port) + ")";
	return "COM" + std::to_string(port);
}

Explained ExplainResult(int code, int port)
{
	Explained out;
	if (port >= 1 && port <= 16)
		ExplainSerial(code, port, out);
	else if (port >= 1001 && port <= 1016)
		ExplainUsb(code, port, out);
	if (out.what.empty()) {
		for (const StatusWords& row : kStatuses) {
			if (row.code == code) {
				out.what = row.what;
				if (row.advice) {
					std::string advice = row.advice;
					if (const std::size_t at = advice.find("PORT"); at != std::string::npos)
						advice = port <= 16 ? advice.replace(at, 4, "COM" + std::to_string(port))
						                    : "Try again; if it keeps happening, check the reader's cable.";
					out.advice.push_back(std::move(advice));
				}
			}
		}
	}
	if (out.what.empty()) {
		const std::string_view text = idreader::ResultCodeText(code);
		out.what = text == "unidentified error" ? "the reader module answered with a status this tool does not know"
		                                        : std::string(text);
	}
	out.what += " (" + Code(code) + ")";
	return out;
}

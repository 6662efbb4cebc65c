/*
 * Holds the table of commands and turns the program's arguments into an Invocation, or throws
 * UsageError. The same table feeds the lookup of a command and the help texts, so a new row shows
 * up in all of them. ParseCommandLine only sorts the arguments: it checks the port's form, but
 * neither whether the command exists nor whether its words make sense, which is left to the caller
 * with FindCommand and the row's PortUse. Nothing here opens a port, and the table is constant, so
 * the functions can be called in any order once it is initialised.
 */
#include "command_line.h"

#include "platform.h"

#include <string_view>

#ifndef KIT_VERSION
// Used when the build defines no version. The macro must be a string literal, because VersionText
// joins it to its neighbours at compile time.
#define KIT_VERSION "0"
#endif

namespace {

constexpr char kPortText[] =
    "PORT is COM1 to COM16 (or 1 to 16) for a reader on a serial line, or 1001 to 1016 for USB\n"
    "reader slots 1 to 16 ('idreader list' shows them). The default is COM1.\n";

constexpr char kExitText[] =
    "Exit status:\n"
    "  0  the command succeeded\n"
    "  1  the reader, the card or the system reported a failure; the message says what it\n"
    "     means and what to do\n"
    "  2  usage error: nothing was sent to the reader\n";

// The help functions paste these strings together as they are, which sets their form: a summary
// has no final full stop, since CommandHelp adds one, and details end with a line break. The
// platform's text, where a row has one, lands between details and detailsEnd. Rows that leave out
// the last two members get "" from CommandInfo, so the joining never meets a null pointer.
const std::vector<CommandInfo> kCommands = {
	{"list", "list",
	 "the attached USB readers with their ports, and the serial ports set in the settings file",
	 "Lists the USB readers attached now, the way the library finds them when it is loaded: each\n"
	 "with its port (1001 to 1016; 0 when no slot is bound to it), its device path and its\n"
	 "module identity, and the slot mode (plain: slots in listing order; registry: slots by\n"
	 "module identity from section [USB!]). Then the serial ports that section [ports] of the\n"
	 "settings file names, and whether their devices exist. --port is not used.\n",
	 PortUse::kNone, kListSourcesHelp, "Under --json, \"readers\" and \"serial_ports\" are arrays of objects.\n"},
	{"status", "status", "the reader module's status",
	 "Asks the reader's security module whether it is ready.\n", PortUse::kAny},
	{"reset", "reset", "reset the reader module", "Resets the reader's security module.\n", PortUse::kAny},
	{"samid", "samid", "the module's identity",
	 "Prints the identity of the reader's security module, as five numbers and as 32\n"
	 "hexadecimal digits.\n",
	 PortUse::kAny},
	{"find", "find", "look for a card on the reader", "Looks for a card on the reader.\n", PortUse::kAny},
	{"select", "select", "select the card found", "Selects the card that 'find' found.\n", PortUse::kAny},
	{"read", "read [--text FILE] [--photo FILE]", "find, select and read the card; print its decoded fields",
	 "Finds and selects the card on the reader, reads its text and photo blocks and prints the\n"
	 "holder's fields decoded: name, sex, nation, birth date, address, ID number (its check\n"
	 "digit verified), issuing authority and validity, for the resident identity card, the\n"
	 "foreigner's permanent residence card and the residence permit for residents of Hong Kong,\n"
	 "Macao and Taiwan. A card of another layout shows its text as read.\n"
	 "\n"
	 "  --text FILE   also write the text block (256 bytes of UTF-16LE) to FILE\n"
	 "  --photo FILE  also write the photo block (1024 bytes) to FILE\n"
	 "FILE '-' is standard output; the report then goes to standard error. The photo block is\n"
	 "compressed in the card's own format; this kit hands it over as it is and does not turn it\n"
	 "into an image.\n"
	 "Under --json the object has a member \"card\" with \"layout\", \"fields\" (each with \"status\",\n"
	 "\"value\" and \"code\"), \"raw_text\", and the blocks as \"text_base64\" and \"photo_base64\".\n",
	 PortUse::kAny},
	{"iinsndn", "iinsndn", "the card's IINSNDN block as hexadecimal digits",
	 "Reads the card's IINSNDN block (after 'find' and 'select').\n", PortUse::kAny},
	{"appmsg", "appmsg new|all|write HEX|confirm HEX|cancel|room|appno", "the card's app messages",
	 "  appmsg new | appmsg all   read the card's new or all app messages\n"
	 "  appmsg write HEX          first step of writing an app message (at most 3062 bytes, in hex)\n"
	 "  appmsg confirm HEX        second step of writing it\n"
	 "  appmsg cancel             cancel an app-message write\n"
	 "  appmsg room               the usable app-message room\n"
	 "  appmsg appno              the module's app number\n",
	 PortUse::kAny},
	{"time", "time [get] | time set TEXT", "the module's clock",
	 "  time [get]      the module's clock\n"
	 "  time set TEXT   set it (TEXT: exactly 12 characters, in the module's form)\n",
	 PortUse::kAny},
	{"user", "user ACTION [NAME]", "the module's operators: log in and out, passwords, add, delete, list",
	 "  user login NAME     log NAME in; the password is read from standard input\n"
	 "  user logout         log the current operator out\n"
	 "  user passwd         change your own password: reads the current password, then the new\n"
	 "                      one, from standard input, one a line\n"
	 "  user setpwd NAME    set NAME's password, read from standard input\n"
	 "  user add NAME       add operator NAME with a password read from standard input\n"
	 "  user delete NAME    delete operator NAME\n"
	 "  user list           the module's operators (needs a login; under --json \"users\" is an\n"
	 "                      array of objects)\n"
	 "  user begin          begin user management (before add, delete and setpwd)\n"
	 "  user confirm        confirm user management\n"
	 "  user unlock         the module's unlock information\n"
	 "Names and passwords have at most 16 characters. Passwords are never taken from the\n"
	 "command line; on a terminal they are read without echo.\n",
	 PortUse::kAny},
	{"baud", "baud [get] | baud set RATE [--from RATE]", "the line speed of a reader on a serial port",
	 "  baud [get]       find the rate the reader answers at\n"
	 "  baud set RATE    switch the reader to RATE (115200, 57600, 38400, 19200 or 9600)\n"
	 "  --from RATE      with 'baud set': the rate the reader runs at now (found with 'baud get'\n"
	 "                   when not given); the settings file records the new rate\n"
	 "Serial ports (COM1 to COM16) only.\n",
	 PortUse::kSerialOnly},
	{"watch", "watch [--once] [--interval MS]", "wait for cards and print one line per event",
	 "Watches the reader on --port, or without --port every reader present (the serial ports\n"
	 "of section [ports] and the USB slots), and prints one line per event as it happens:\n"
	 "reader-attached, card-present with the card's decoded fields, card-removed and\n"
	 "reader-detached. A reader that disappears is reported and watched for its return.\n"
	 "Readers and a card there when the watch starts are reported at once. Runs until Ctrl-C.\n"
	 "\n"
	 "  --once         end after the first card (exit status 1 when it could not be read)\n"
	 "  --interval MS  time between two rounds of questions (default 500, 100 to 60000)\n"
	 "Each line starts with the time (UTC) and the port. Under --json each line is one object\n"
	 "with \"event\", \"port\" and \"time\"; card-present adds \"card\" as 'read' prints it (null\n"
	 "when the card could not be read, with \"error\" saying why).\n",
	 PortUse::kAny},
	{"help", "help [COMMAND]", "this text, or the help of one command", "", PortUse::kNone},
};

}  // namespace

const std::vector<CommandInfo>& Commands()
{
	return kCommands;
}

// The name must match exactly, including case. The pointer leads into the constant table and stays
// valid while the program runs; an empty name matches no row and gives nullptr.
const CommandInfo* FindCommand(const std::string& name)
{
	for (const CommandInfo& command : kCommands)
		if (name == command.name)
			return &command;
	return nullptr;
}

// The prefix counts only as "COM" or "com" with something after it. "Com3" and a bare "COM" keep
// their letters and fail at the digit check.
int ParsePort(const std::string& text)
{
	std::string_view digits = text;
	bool com = false;
	if (text.size() > 3 && (text.compare(0, 3, "COM") == 0 || text.compare(0, 3, "com") == 0)) {
		digits.remove_prefix(3);
		com = true;
	}
	// Four digits are enough for the highest port, 1016, and keep value at 9999 or less, so the
	// sum below cannot overflow. Leading zeros pass within that length: "0016" is port 16.
	if (digits.empty() || digits.size() > 4)
		return 0;
	int value = 0;
	for (char c : digits) {
		if (c < '0' || c > '9')
			return 0;
		value = value * 10 + (c - '0');
	}
	if (value >= 1 && value <= 16)
		return value;
	// USB ports are plain numbers only. "1003" is accepted, while "COM1003" has com set and falls
	// through to 0.
	if (!com && value >= 1001 && value <= 1016)
		return value;
	return 0;
}

// Flags are only recorded and parsing goes on to the end, so a bad port after --help still throws.
// When --port is given twice, the last one counts. UsageError has no base class, so a handler for
// std::exception does not catch it.
Invocation ParseCommandLine(int argc, char** argv)
{
	Invocation invocation;
	bool optionsEnded = false;
	for (int i = 1; i < argc; ++i) {
		const std::string arg = argv[i];
		// After "--" nothing is taken as an option, not even a second "--". The first argument
		// still becomes the command if there is none yet, and the rest are its words.
		if (optionsEnded) {
			if (invocation.command.empty())
				invocation.command = arg;
			else
				invocation.words.push_back(arg);
			continue;
		}
		if (arg == "--") {
			optionsEnded = true;
		} else if (arg == "--help" || arg == "-h") {
			invocation.help = true;
		} else if (arg == "--help-all") {
			invocation.helpAll = true;
		} else if (arg == "--version") {
			invocation.version = true;
		} else if (arg == "--json") {
			invocation.json = true;
		} else if (arg == "--port" || arg.rfind("--port=", 0) == 0) {
			std::string value;
			if (arg == "--port") {
				// The port is the next argument whatever it looks like: in "--port --json" the
				// word "--json" is taken as the port, and ParsePort turns it down.
				if (++i == argc)
					throw UsageError("missing port after --port");
				value = argv[i];
			} else {
				// The prefix "--port=" is 7 characters long. With nothing after it the value is
				// empty, which ParsePort answers with 0, so it ends as a usage error too.
				value = arg.substr(7);
			}
			invocation.port = ParsePort(value);
			invocation.portGiven = true;
			// This check applies to commands without a port as well: "--port 99 list" is refused
			// although list would not use the port.
			if (invocation.port == 0)
				throw UsageError("not a reader port: " + value + " (use COM1 to COM16, 1 to 16, or 1001 to 1016 for USB)");
		} else if (invocation.command.empty()) {
			// Only before the command is an unknown dash word an error. Afterwards it goes to the
			// command's words, which is how "read --text FILE" keeps its option, while "--text
			// FILE read" is refused. A lone "-" is not treated as an option.
			if (arg.size() > 1 && arg[0] == '-')
				throw UsageError("unknown option: " + arg);
			invocation.command = arg;
		} else {
			invocation.words.push_back(arg);
		}
	}
	return invocation;
}

std::string OverviewHelp()
{
	std::string text = "Usage: idreader [--port PORT] [--json] COMMAND [ARGS]\n"
	                   "Talk to an identity-card reader: read cards, manage the reader's module.\n\n";
	text += kPortText;
	text += "Options may stand before or after the command.\n\nCommands:\n";
	for (const CommandInfo& command : kCommands) {
		std::string line = "  " + std::string(command.name);
		// Pads the name so that the summaries line up in column 13. resize also cuts, so a name of
		// more than 10 characters would lose its end; the longest now, iinsndn, takes 9 with the
		// indent.
		line.resize(12, ' ');
		text += line + command.summary + "\n";
	}
	text += "\nOptions:\n"
	        "  --port PORT   the reader's port (default COM1)\n"
	        "  --json        print one JSON object on standard output instead of text\n"
	        "  -h, --help    this text; 'idreader COMMAND --help' explains one command\n"
	        "  --version     the tool's version\n\n";
	text += kExitText;
	text += "\nFailures are reported on standard error in text mode, with what they mean and what\n"
	        "to do. ";
	// The last sentence above ends in a space without a line break, so the platform's settings
	// text carries on in the same line.
	text += kSettingsHelp;
	return text;
}

std::string FullHelp()
{
	std::string text = OverviewHelp();
	for (const CommandInfo& command : kCommands) {
		// A row with empty details, as "help" has, gets no section of its own, because the
		// overview already says all there is.
		if (*command.details == '\0')
			continue;
		text += std::string("\nidreader ") + command.synopsis + ":\n" + command.details + command.platformDetails +
		        command.detailsEnd;
	}
	return text;
}

std::string CommandHelp(const CommandInfo& command)
{
	std::string text = "Usage: idreader [--port PORT] [--json] " + std::string(command.synopsis) + "\n" +
	                   command.summary + ".\n\n" + command.details + command.platformDetails + command.detailsEnd;
	// The port text is left out for commands that use no port. The serial-only kind gets the full
	// text, and the limit to COM ports has to stand in its details.
	if (command.ports != PortUse::kNone)
		text += std::string("\n") + kPortText;
	return text + "\n" + kExitText;
}

std::string VersionText()
{
	return "idreader (Orvik kit) " KIT_VERSION "\n";
}

// Each round asks every watched reader whether a card is there (one find-card exchange, the
// port opened for it and closed again), reports what changed since the round before, then
// sleeps. Between rounds the tool makes no call at all, so it costs next to nothing idle.
#include "watch.h"

#include "idreader.h"

#include "card_report.h"
#include "command_line.h"
#include "explain.h"
#include "interrupt.h"
#include "report.h"
#include "kit/utc_time.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// A failure of the library's own (the port cannot be opened, no answer, a damaged answer, an
// unbound USB slot) means no reader answered; anything else came from a reader's module.
bool ReaderAnswered(int status)
{
	return idreader_result_class(status) != IDREADER_CLASS_LOCAL;
}

struct PortState {
	bool attached = false;
	bool card = false;
};

class Printer {
public:
	explicit Printer(bool json) : json_(json) {}

	// details: text mode, after the event's name; member: JSON mode, an extra member's text.
	void event(const char* name, int port, const std::string& details = {}, const std::string& member = {})
	{
		std::string line;
		if (json_)
			line = "{\"event\":\"" + std::string(name) + "\",\"port\":" + std::to_string(port) +
			       ",\"time\":\"" + kit::UtcNow() + "\"" + (member.empty() ? "" : "," + member) + "}";
		else
			line = kit::UtcNow() + " " + PortName(port) + " " + name + (details.empty() ? "" : ": " + details);
		std::fputs((line + "\n").c_str(), stdout);
		std::fflush(stdout);  // a script reading a pipe sees each event when it happens
	}

private:
	bool json_;
};

// Selects and reads the card found; prints card-present. False when it could not be read.
bool ReportCard(Printer& printer, int port)
{
	unsigned char selected[IDREADER_SELECT_DATA_SIZE] = {}, text[IDREADER_TEXT_BLOCK_SIZE] = {},
	              photo[IDREADER_PHOTO_BLOCK_SIZE] = {};
	unsigned textLength = 0, photoLength = 0;
	int code = SDT_SelectIDCard(port, selected, IDREADER_OPEN_EACH);
	if (code == IDREADER_SUCCESS)
		code = SDT_ReadBaseMsg(port, text, &textLength, photo, &photoLength, IDREADER_OPEN_EACH);
	if (code != IDREADER_SUCCESS) {
		const Explained why = ExplainResult(code, port);
		printer.event("card-present", port, "the card could not be read: " + why.what,
		              "\"card\":null,\"error\":{\"code\":" + std::to_string(code) + ",\"message\":" + JsonString(why.what) + "}");
		return false;
	}
	printer.event("card-present", port, CardLine(text, textLength),
	              "\"card\":" + CardJson(text, textLength, photo, photoLength));
	return true;
}

}  // namespace

WatchOptions ParseWatchOptions(const std::vector<std::string>& words)
{
	WatchOptions options;
	for (std::size_t i = 0; i < words.size(); ++i) {
		if (words[i] == "--once") {
			options.once = true;
		} else if (words[i] == "--interval") {
			if (++i == words.size())
				throw UsageError("missing milliseconds after --interval");
			const std::string& text = words[i];
			const bool digits = !text.empty() && text.size() <= 5 &&
			                    std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
			options.intervalMs = digits ? std::stoi(text) : 0;
			if (options.intervalMs < 100 || options.intervalMs > 60000)
				throw UsageError("--interval takes 100 to 60000 milliseconds, not " + text);
		} else {
			throw UsageError("unknown option for watch: " + words[i]);
		}
	}
	return options;
}

std::vector<int> ReadersPresent()
{
	idreader_reader readers[IDREADER_MAX_READERS];
	const int count = std::min(idreader_list_readers(readers, IDREADER_MAX_READERS), IDREADER_MAX_READERS);
	std::vector<int> ports;
	for (int i = 0; i < count; ++i)
		if (readers[i].port != 0)  // a USB reader bound to no slot cannot be asked
			ports.push_back(readers[i].port);
	return ports;
}

int RunWatch(const WatchOptions& options)
{
	CatchInterrupts();
	Printer printer(options.json);
	std::map<int, PortState> states;
	const auto interval = std::chrono::milliseconds(options.intervalMs);
	do {
		std::set<int> ports;
		for (int port : options.ports.empty() ? ReadersPresent() : options.ports)
			ports.insert(port);
		// A reader that was there stays watched after it leaves the listing, to report it gone.
		for (const auto& [port, state] : states)
			if (state.attached)
				ports.insert(port);
		for (int port : ports) {
			unsigned char found[IDREADER_FIND_DATA_SIZE];
			const int status = SDT_StartFindIDCard(port, found, IDREADER_OPEN_EACH);
			const PortState now{ReaderAnswered(status), status == IDREADER_STATUS_CARD_FOUND};
			const PortState before = states[port];
			states[port] = now;
			if (now.attached && !before.attached)
				printer.event("reader-attached", port);
			if (before.card && !now.card)
				printer.event("card-removed", port);
			if (!now.attached && before.attached)
				printer.event("reader-detached", port);
			if (now.card && !before.card) {
				const bool read = ReportCard(printer, port);
				if (options.once)
					return read ? 0 : 1;
			}
		}
	} while (!WaitUnlessInterrupted(interval));
	return 0;
}

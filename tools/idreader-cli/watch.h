#pragma once

// `idreader watch`: waits for cards on one port or on every reader present, one line per event.

#include <string>
#include <vector>

struct WatchOptions {
	std::vector<int> ports;  // empty: every reader present, listed again each round
	bool json = false;       // one JSON object per line
	bool once = false;       // end after the first card
	int intervalMs = 500;    // between rounds
};

// watch's own words (--once, --interval MS). Throws UsageError.
WatchOptions ParseWatchOptions(const std::vector<std::string>& words);

// The ports that have a reader now: the library's listing (serial ports of the settings, USB
// readers bound to a slot).
std::vector<int> ReadersPresent();

// Runs until Ctrl-C, or the first card with once. Returns the exit status: 0, or 1 when once
// was asked and the card on the reader could not be read.
int RunWatch(const WatchOptions& options);

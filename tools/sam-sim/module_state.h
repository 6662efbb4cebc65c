#pragma once

// State of the simulated module's request families beyond status and identity: the card on
// the reader, its app messages, the clock, the users and the line. Tests reach it with
// module.extension<CardState>() and so on, and change it to script the module.

#include "module.h"

#include <map>
#include <optional>
#include <string>

namespace samsim {

// A sample card: text block (UTF-16LE text, 256 bytes), photo block (1024 bytes), IINSNDN.
struct CardState {
	CardState();

	bool present = true;   // a card lies on the reader
	bool found = false;    // 0x20 0x01 succeeded since the card came
	bool selected = false; // 0x20 0x02 succeeded after that
	Bytes findData = {0x00, 0x00, 0x00, 0x00};
	Bytes selectData = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
	Bytes text;            // 256 bytes
	Bytes photo;           // 1024 bytes
	Bytes iinsndn;         // 28 bytes

	// App messages on the card: each with a flag saying whether it was read as new yet.
	struct AppMessage {
		Bytes data;
		bool fresh = true;
	};
	std::vector<AppMessage> appMessages;
	std::size_t appRoom = 2048;           // bytes the card holds for app messages
	std::optional<Bytes> pendingWrite;    // first step of a write, waiting for its confirmation
	std::uint32_t writeTokens = 0;        // tokens handed out by the first step
	Bytes appNumber = {0x00, 0x00, 0x30, 0x39};
};

// The module's clock, 12 characters (YYMMDDhhmmss); set by 0x1F 0x0A, it does not tick.
struct ClockState {
	std::string text = "261216120000";
};

// Users: names and passwords as the 16-byte fields carry them (zero-padded).
struct UserState {
	UserState();

	std::map<Bytes, Bytes> users;         // name field -> password field
	std::optional<Bytes> loggedIn;        // name field of the user logged in
	bool managing = false;                // 0x1F 0x08 begun, not yet confirmed
	Bytes unlockName;                     // the unlock user, whose password is a 16-byte key
	Bytes unlockKey;
	Bytes unlockInfo;                     // 18 bytes answered to 0x1F 0x02
	std::size_t capacity = 8;
};

// The reader's line: a rate it switches to once its current answer is sent (0x60); the link
// applies the switch.
struct LineState {
	std::optional<std::int32_t> pendingBaud;
	std::uint8_t maxRfByte = 0;
};

// A 16-byte text field from a text, as the library builds it.
Bytes TextField(const std::string& text);

}  // namespace samsim

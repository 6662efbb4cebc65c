#pragma once

// What one run of the tool has to say, and how it is printed: lines of text for people, one
// JSON object for scripts.

#include "kit/json_text.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Every string the tool prints as JSON goes through the kit's writer, which turns bytes that
// are not UTF-8 (device paths, names from the module) into U+FFFD.
using kit::JsonString;

struct Outcome {
	bool ok = false;
	int result = 0;                    // the library's result code or the module's status
	std::string message;               // what happened, one line
	std::vector<std::string> advice;   // what the user can do about a failure
	std::vector<std::pair<std::string, std::string>> members;  // JSON name, JSON value text
	std::vector<std::string> lines;    // text mode: printed under the message

	// A member of the JSON object that text mode also prints as "  name: value".
	void add(const std::string& name, const std::string& value);
	void addNumber(const std::string& name, unsigned long long value);
	// JSON only: the value is JSON text already (an array, an object).
	void addJson(const std::string& name, std::string json) { members.emplace_back(name, std::move(json)); }
};

struct PrintTarget {
	bool json = false;
	std::string command;   // "read", "user list", ...
	int port = 0;          // 0: the command uses no port
	// Text mode prints a success here: stdout, or stderr when stdout carries a data block.
	std::FILE* textOut = stdout;
};

// Text mode: a success to target.textOut, a failure ("idreader: message" and the advice) to
// stderr. JSON mode: one object on stdout either way.
void PrintOutcome(const Outcome& outcome, const PrintTarget& target);

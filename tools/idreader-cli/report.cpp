#include "report.h"

void Outcome::add(const std::string& name, const std::string& value)
{
	members.emplace_back(name, JsonString(value));
	lines.push_back("  " + name + ": " + value);
}

void Outcome::addNumber(const std::string& name, unsigned long long value)
{
	members.emplace_back(name, std::to_string(value));
	lines.push_back("  " + name + ": " + std::to_string(value));
}

void PrintOutcome(const Outcome& outcome, const PrintTarget& target)
{
	if (target.json) {
		std::string line = "{\"command\":" + JsonString(target.command);
		if (target.port != 0)
			line += ",\"port\":" + std::to_string(target.port);
		line += std::string(",\"ok\":") + (outcome.ok ? "true" : "false") + ",\"result\":" + std::to_string(outcome.result) +
		        ",\"message\":" + JsonString(outcome.message);
		if (!outcome.advice.empty()) {
			line += ",\"advice\":[";
			for (std::size_t i = 0; i < outcome.advice.size(); ++i)
				line += (i ? "," : "") + JsonString(outcome.advice[i]);
			line += "]";
		}
		for (const auto& [name, value] : outcome.members)
			line += "," + JsonString(name) + ":" + value;
		std::printf("%s}\n", line.c_str());
		std::fflush(stdout);
		return;
	}
	if (outcome.ok) {
		std::fprintf(target.textOut, "%s\n", outcome.message.c_str());
		for (const std::string& line : outcome.lines)
			std::fprintf(target.textOut, "%s\n", line.c_str());
		for (const std::string& line : outcome.advice)
			std::fprintf(target.textOut, "  %s\n", line.c_str());
		std::fflush(target.textOut);
		return;
	}
	std::fflush(stdout);
	std::fprintf(stderr, "idreader: %s\n", outcome.message.c_str());
	for (const std::string& line : outcome.lines)
		std::fprintf(stderr, "%s\n", line.c_str());
	for (const std::string& line : outcome.advice)
		std::fprintf(stderr, "  %s\n", line.c_str());
}

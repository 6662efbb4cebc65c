/*
 * Finds and rewrites single entries in INI text held in memory. Lookups scan line by line through
 * views, while an update first builds a line table, locates the section and key in it, and then
 * assembles a new string from slices of the input plus the new entry. Both paths use the same
 * helpers for headers, keys and name comparison, so they agree on which line is meant.
 */
#include "kit/ini_text.h"

#include <vector>

namespace kit {

namespace {

std::string_view Trim(std::string_view s)
{
	while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
		s.remove_prefix(1);
	// '\r' is trimmed at the back only: lines are cut at '\n', which leaves it there in CRLF text.
	while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
		s.remove_suffix(1);
	return s;
}

bool SameName(std::string_view a, std::string_view b)
{
	if (a.size() != b.size())
		return false;
	for (std::size_t i = 0; i < a.size(); ++i) {
		// Folds A to Z alone, independent of the locale; other bytes must match exactly.
		auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
		if (lower(a[i]) != lower(b[i]))
			return false;
	}
	return true;
}

// Holds views, so the text must outlive the table. For "a\r\nb" the first line has text "a\r",
// begin 0 and end 3.
struct Line {
	std::string_view text;  // without the line break
	std::size_t begin;      // offset in the whole text
	std::size_t end;        // offset behind the line break
};

// A final line break adds no empty line behind it. A last line without a break gets end equal to
// the text's size, which IniUpdate relies on.
std::vector<Line> SplitLines(std::string_view text)
{
	std::vector<Line> lines;
	std::size_t pos = 0;
	while (pos < text.size()) {
		const std::size_t nl = text.find('\n', pos);
		const std::size_t stop = nl == std::string_view::npos ? text.size() : nl;
		const std::size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
		lines.push_back({text.substr(pos, stop - pos), pos, next});
		pos = next;
	}
	return lines;
}

// "[name]" gives name; anything else nothing.
std::optional<std::string_view> SectionName(std::string_view line)
{
	line = Trim(line);
	if (line.size() < 2 || line.front() != '[')
		return std::nullopt;
	// What follows the first ']' is ignored: "[ports] x" still names ports.
	const std::size_t close = line.find(']');
	if (close == std::string_view::npos)
		return std::nullopt;
	return Trim(line.substr(1, close - 1));
}

bool IsComment(std::string_view line)
{
	line = Trim(line);
	return !line.empty() && (line.front() == ';' || line.front() == '#');
}

// "key=value" gives key; comments and lines without '=' nothing.
std::optional<std::string_view> KeyName(std::string_view line)
{
	// Headers are ruled out first, or "[a=b]" would pass for a key.
	if (IsComment(line) || SectionName(line))
		return std::nullopt;
	const std::size_t eq = line.find('=');
	if (eq == std::string_view::npos)
		return std::nullopt;
	return Trim(line.substr(0, eq));
}

struct Place {
	std::optional<std::size_t> section;  // index of the section's header line
	std::optional<std::size_t> key;      // index of the key's line
	std::size_t lastInSection = 0;       // last non-blank line of the section
};

// Stops at the next header, even one that repeats the same name. lastInSection starts at the
// header, so a key added to an empty section lands right below it, and blank lines before the next
// section stay behind the new key.
Place Locate(const std::vector<Line>& lines, std::string_view section, std::string_view key)
{
	Place place;
	bool inside = false;
	for (std::size_t i = 0; i < lines.size(); ++i) {
		if (const auto name = SectionName(lines[i].text)) {
			if (inside)
				break;
			if (SameName(*name, section)) {
				inside = true;
				place.section = i;
				place.lastInSection = i;
			}
			continue;
		}
		if (!inside)
			continue;
		if (!Trim(lines[i].text).empty())
			place.lastInSection = i;
		if (const auto name = KeyName(lines[i].text); name && SameName(*name, key)) {
			place.key = i;
			break;
		}
	}
	return place;
}

}  // namespace

std::optional<std::string> IniLookup(std::string_view text, std::string_view section, std::string_view key)
{
	// One pass over the text without a line table: a lookup costs no memory beyond its value.
	bool inside = false;
	for (std::size_t pos = 0; pos < text.size();) {
		const std::size_t nl = text.find('\n', pos);
		const std::size_t stop = nl == std::string_view::npos ? text.size() : nl;
		const std::string_view line = text.substr(pos, stop - pos);
		pos = nl == std::string_view::npos ? text.size() : nl + 1;
		if (const auto name = SectionName(line)) {
			// Leaving the first matching section ends the search, just as in Locate; otherwise a
			// read could find a key that an update would not.
			if (inside)
				return std::nullopt;
			inside = SameName(*name, section);
			continue;
		}
		if (inside) {
			// KeyName has already found an '=', so find cannot fail here. The value runs from the
			// first one: "a=b=c" gives "b=c".
			if (const auto name = KeyName(line); name && SameName(*name, key))
				return std::string(Trim(line.substr(line.find('=') + 1)));
		}
	}
	return std::nullopt;
}

bool IniHasSection(std::string_view text, std::string_view section)
{
	for (std::size_t pos = 0; pos < text.size();) {
		const std::size_t nl = text.find('\n', pos);
		const std::size_t stop = nl == std::string_view::npos ? text.size() : nl;
		if (const auto name = SectionName(text.substr(pos, stop - pos)); name && SameName(*name, section))
			return true;
		pos = nl == std::string_view::npos ? text.size() : nl + 1;
	}
	return false;
}

// Inserts section, key and value as given, so a line break in one of them would add lines;
// IniNameIsValid and IniValueIsValid test for that.
std::string IniUpdate(std::string_view text, std::string_view section, std::string_view key, std::string_view value)
{
	const std::vector<Line> lines = SplitLines(text);
	const Place place = Locate(lines, section, key);
	// Keep the file's own line ending style for the lines we add.
	const bool crlf = text.find("\r\n") != std::string_view::npos;
	const std::string_view eol = crlf ? "\r\n" : "\n";

	std::string out;
	out.reserve(text.size() + section.size() + key.size() + value.size() + 8);
	if (place.key) {
		const Line& line = lines[*place.key];
		const std::size_t eq = line.text.find('=');
		out.append(text.substr(0, line.begin));
		out.append(line.text.substr(0, eq));  // the spelling found in the file stays
		out += '=';
		out.append(value);
		// Resumes at the old line's '\r' if it has one, so its line break survives: in "k=1\r\n"
		// copying restarts at offset 3.
		out.append(text.substr(line.begin + line.text.size() - (line.text.ends_with('\r') ? 1 : 0)));
		return out;
	}
	if (place.section) {
		const Line& last = lines[place.lastInSection];
		out.append(text.substr(0, last.end));
		// Without this break the new key would be glued to an unterminated last line.
		if (last.end == text.size() && !text.ends_with('\n'))
			out.append(eol);
		out.append(key).append("=").append(value).append(eol);
		out.append(text.substr(last.end));
		return out;
	}
	out.append(text);
	if (!out.empty() && !out.ends_with('\n'))
		out.append(eol);
	out.append("[").append(section).append("]").append(eol);
	out.append(key).append("=").append(value).append(eol);
	return out;
}

bool IniNameIsValid(std::string_view name)
{
	if (name.empty() || Trim(name) != name)
		return false;
	for (char c : name)
		if (c == '\n' || c == '\r' || c == '[' || c == ']' || c == '=' || c == '\0')
			return false;
	// A leading ';' or '#' would make the written key read back as a comment. front() needs the
	// empty check above.
	return name.front() != ';' && name.front() != '#';
}

bool IniValueIsValid(std::string_view value)
{
	if (Trim(value) != value)
		return false;
	for (char c : value)
		if (c == '\n' || c == '\r' || c == '\0')
			return false;
	return true;
}

}  // namespace kit

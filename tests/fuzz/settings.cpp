// The settings text and the structure coding. Any text parses; a value written reads back
// unchanged and leaves every other key as it read before; a structure written reads back
// byte for byte; a stored value either decodes to bytes that encode back to it or is refused
// without touching the caller's buffer.
#include "fuzz_input.h"
#include "text_store.h"

#include <algorithm>
#include <cctype>

namespace {

std::string Upper(std::string s)
{
	for (char& c : s)
		c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
	return s;
}

bool SameName(std::string_view a, std::string_view b)
{
	return Upper(std::string(a)) == Upper(std::string(b));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	using namespace idreader;
	fuzz::Input input(data, size);
	const std::string section = input.text();
	const std::string key = input.text();
	const std::string value = input.text();
	const std::string otherSection = input.text();
	const std::string otherKey = input.text();
	const std::vector<std::uint8_t> structure = input.run();
	const std::string text = input.text(true);

	fuzz::TextStore store(text);
	const std::optional<std::string> otherBefore = store.readString(otherSection, otherKey);
	store.hasSection(section);

	// Whatever the key holds now decodes into bytes that encode back to it, or is refused.
	std::vector<std::uint8_t> decoded(structure.size(), 0xA5);
	if (store.readStruct(section, key, decoded)) {
		fuzz::TextStore again;
		fuzz::Require(again.writeStruct("s", "k", decoded), "decoded structure cannot be written");
		fuzz::Require(again.readString("s", "k") == Upper(*store.readString(section, key)),
		              "decoded structure encodes to another value");
	} else {
		fuzz::Require(std::all_of(decoded.begin(), decoded.end(), [](std::uint8_t b) { return b == 0xA5; }),
		              "refused structure wrote into the buffer");
	}

	const bool valid = kit::IniNameIsValid(section) && kit::IniNameIsValid(key) && kit::IniValueIsValid(value);
	fuzz::Require(store.writeString(section, key, value) == valid, "write refused a valid value or took an invalid one");
	if (!valid)
		return 0;
	fuzz::Require(store.readString(section, key) == value, "written value reads back changed");
	if (!(SameName(section, otherSection) && SameName(key, otherKey)))
		fuzz::Require(store.readString(otherSection, otherKey) == otherBefore, "another key changed");
	fuzz::Require(store.hasSection(section), "written section missing");

	fuzz::Require(store.writeStruct(section, key, structure), "structure cannot be written");
	std::vector<std::uint8_t> back(structure.size());
	fuzz::Require(store.readStruct(section, key, back) && back == structure, "structure reads back changed");
	if (!(SameName(section, otherSection) && SameName(key, otherKey)))
		fuzz::Require(store.readString(otherSection, otherKey) == otherBefore, "another key changed");
	return 0;
}

// Reads the card on a reader and prints its decoded fields, or the whole card as JSON.
//
//     read_card [--json] [PORT]    PORT: COM1 .. COM16, USB1 .. USB16 (default COM1)
#include <idcard.h>
#include <idreader.h>

#include <array>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

int ParsePort(const std::string& text)
{
	const std::string kind = text.substr(0, 3);
	if (kind == "COM" || kind == "com")
		return IDREADER_PORT_COM(std::stoi(text.substr(3)));
	if (kind == "USB" || kind == "usb")
		return IDREADER_PORT_USB(std::stoi(text.substr(3)));
	return std::stoi(text);
}

// One card read: find, select, read the text and photo blocks. The result code of the first
// step that failed, or IDREADER_SUCCESS.
struct CardRead {
	int result = 0;
	std::array<unsigned char, IDREADER_TEXT_BLOCK_SIZE> text{};
	unsigned int textLength = 0;
	std::array<unsigned char, IDREADER_PHOTO_BLOCK_SIZE> photo{};
	unsigned int photoLength = 0;
};

CardRead ReadCard(int port)
{
	CardRead read;
	std::array<unsigned char, IDREADER_SELECT_DATA_SIZE> scratch{};
	read.result = SDT_StartFindIDCard(port, scratch.data(), IDREADER_OPEN_EACH);
	if (read.result != IDREADER_STATUS_CARD_FOUND)
		return read;
	read.result = SDT_SelectIDCard(port, scratch.data(), IDREADER_OPEN_EACH);
	if (read.result != IDREADER_SUCCESS)
		return read;
	read.result = SDT_ReadBaseMsg(port, read.text.data(), &read.textLength, read.photo.data(), &read.photoLength,
	                              IDREADER_OPEN_EACH);
	return read;
}

std::string ToJson(const idcard_info& info)
{
	std::string json(static_cast<std::size_t>(idcard_to_json(&info, nullptr, 0)) + 1, '\0');
	idcard_to_json(&info, json.data(), json.size());
	json.pop_back();
	return json;
}

}  // namespace

int main(int argc, char** argv)
{
	bool json = false;
	std::string portText = "COM1";
	for (int i = 1; i < argc; ++i) {
		const std::string arg = argv[i];
		if (arg == "--json")
			json = true;
		else
			portText = arg;
	}
	int port = 0;
	try {
		port = ParsePort(portText);
	} catch (const std::exception&) {
		std::cerr << "read_card: not a port: " << portText << '\n';
		return 2;
	}

	const CardRead read = ReadCard(port);
	if (read.result != IDREADER_SUCCESS) {
		std::cerr << "read_card: " << portText << ": the card was not read: " << idreader_result_text(read.result)
		          << " (result " << read.result << ")\n";
		return 1;
	}

	idcard_info info;
	info.size = sizeof info;
	const int decoded = idcard_decode(read.text.data(), read.textLength, &info);
	if (json) {
		std::cout << ToJson(info) << '\n';
		return 0;
	}

	const std::pair<const char*, const idcard_field*> fields[] = {
		{"name", &info.name},           {"English name", &info.name_en},   {"sex", &info.sex},
		{"nation", &info.nation},       {"nationality", &info.nationality}, {"birth date", &info.birth_date},
		{"address", &info.address},     {"ID number", &info.id_number},     {"authority", &info.authority},
		{"valid from", &info.valid_from}, {"valid until", &info.valid_until}, {"pass number", &info.pass_number},
		{"issue count", &info.issue_count}, {"card version", &info.card_version},
		{"authority code", &info.authority_code}, {"earlier card link", &info.previous_card_link},
	};
	std::cout << "card: " << idcard_layout_name(info.layout) << '\n';
	if (decoded == IDCARD_UNKNOWN_LAYOUT)
		std::cout << "text: " << info.raw_text << '\n';
	for (const auto& [label, field] : fields) {
		if (field->status == IDCARD_FIELD_ABSENT)
			continue;
		std::cout << label << ": " << field->value;
		if (field->status != IDCARD_FIELD_OK)
			std::cout << " (" << idcard_field_status_name(field->status) << ')';
		std::cout << '\n';
	}
	// The photo block is compressed in a format of its own; the kit hands it over as it is.
	std::cout << "photo: " << read.photoLength << " bytes, not decoded\n";
	return 0;
}

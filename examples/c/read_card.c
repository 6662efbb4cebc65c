/*
 * Reads the card on a reader and prints its decoded fields.
 *
 *     read_card [PORT]      PORT: COM1 .. COM16, USB1 .. USB16 or the port number (default COM1)
 *
 * Build against the installed kit with pkg-config (see the Makefile beside this file):
 *     cc read_card.c $(pkg-config --cflags --libs idreader idcard) -o read_card
 * or on Windows, from the kit's folder (Visual C++ or MinGW-w64):
 *     cl /I include examples\c\read_card.c lib\idreader.lib lib\idcard.lib
 *     gcc -I include examples/c/read_card.c lib/idreader.lib lib/idcard.lib -o read_card.exe
 */
#include <idcard.h>
#include <idreader.h>

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Whether text begins with the upper-case prefix, in either case (strncasecmp is POSIX only). */
static int has_prefix(const char* text, const char* prefix)
{
	for (; *prefix; ++text, ++prefix)
		if (*text != *prefix && *text != *prefix - 'A' + 'a')
			return 0;
	return 1;
}

static int parse_port(const char* text)
{
	if (has_prefix(text, "COM"))
		return IDREADER_PORT_COM(atoi(text + 3));
	if (has_prefix(text, "USB"))
		return IDREADER_PORT_USB(atoi(text + 3));
	return atoi(text);
}

static const struct {
	const char* label;
	size_t offset;
} kFields[] = {
	{"name", offsetof(idcard_info, name)},
	{"English name", offsetof(idcard_info, name_en)},
	{"sex", offsetof(idcard_info, sex)},
	{"nation", offsetof(idcard_info, nation)},
	{"nationality", offsetof(idcard_info, nationality)},
	{"birth date", offsetof(idcard_info, birth_date)},
	{"address", offsetof(idcard_info, address)},
	{"ID number", offsetof(idcard_info, id_number)},
	{"authority", offsetof(idcard_info, authority)},
	{"valid from", offsetof(idcard_info, valid_from)},
	{"valid until", offsetof(idcard_info, valid_until)},
	{"pass number", offsetof(idcard_info, pass_number)},
	{"issue count", offsetof(idcard_info, issue_count)},
	{"card version", offsetof(idcard_info, card_version)},
	{"authority code", offsetof(idcard_info, authority_code)},
	{"earlier card link", offsetof(idcard_info, previous_card_link)},
};

int main(int argc, char** argv)
{
	const int port = parse_port(argc > 1 ? argv[1] : "COM1");
	unsigned char find_data[IDREADER_FIND_DATA_SIZE], select_data[IDREADER_SELECT_DATA_SIZE];
	unsigned char text[IDREADER_TEXT_BLOCK_SIZE], photo[IDREADER_PHOTO_BLOCK_SIZE];
	unsigned int text_length = 0, photo_length = 0;
	idcard_info info;
	size_t i;

	int result = SDT_StartFindIDCard(port, find_data, IDREADER_OPEN_EACH);
	if (result == IDREADER_STATUS_CARD_FOUND)
		result = SDT_SelectIDCard(port, select_data, IDREADER_OPEN_EACH);
	if (result == IDREADER_SUCCESS)
		result = SDT_ReadBaseMsg(port, text, &text_length, photo, &photo_length, IDREADER_OPEN_EACH);
	if (result != IDREADER_SUCCESS) {
		char reason[IDREADER_MESSAGE_SIZE];
		fprintf(stderr, "read_card: port %d: %s (result 0x%02X)\n", port, idreader_result_text(result), (unsigned)result);
		/* The system's own reason, when the port could not be opened. */
		if (result == IDREADER_PORT_ERROR && idreader_open_error(port, reason, sizeof reason) != 0)
			fprintf(stderr, "read_card: port %d cannot be opened: %s\n", port, reason);
		return 1;
	}

	/* A field that did not decode cleanly is shown with its status; the others stay usable. */
	info.size = sizeof info;
	result = idcard_decode(text, text_length, &info);
	printf("card: %s\n", idcard_layout_name(info.layout));
	if (result == IDCARD_UNKNOWN_LAYOUT) {
		printf("text: %s\n", info.raw_text);
	} else {
		for (i = 0; i < sizeof kFields / sizeof kFields[0]; ++i) {
			const idcard_field* field = (const idcard_field*)((const char*)&info + kFields[i].offset);
			if (field->status == IDCARD_FIELD_ABSENT)
				continue;
			printf("%s: %s", kFields[i].label, field->value);
			if (field->code[0] != '\0' && strcmp(field->code, field->value) != 0)
				printf(" [%s]", field->code);
			if (field->status != IDCARD_FIELD_OK)
				printf(" (%s)", idcard_field_status_name(field->status));
			printf("\n");
		}
	}
	/* The photo block is compressed in a format of its own; the kit hands it over as it is. */
	printf("photo: %u bytes, not decoded\n", photo_length);
	return 0;
}

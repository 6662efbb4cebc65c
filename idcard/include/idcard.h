/*
 * idcard: decodes the text block that a reader hands over for an identity card
 * (SDT_ReadBaseMsg's first output, 256 bytes of UTF-16LE in fixed-width fields) into UTF-8
 * fields. Needs no reader and no other library; safe to call from any thread.
 *
 * Layouts, chosen by the card-type marker (the character at byte offset 248):
 *   space or zero   resident identity card
 *   'I'             foreigner's permanent residence card (2017 form)
 *   'Y'             foreigner's permanent residence card (2023 form)
 *   'J'             residence permit for residents of Hong Kong, Macao and Taiwan
 * Any other marker gives IDCARD_LAYOUT_UNKNOWN: no field is guessed, only raw_text is set.
 *
 * The photo block (SDT_ReadBaseMsg's second output) is compressed in a format of its own;
 * this library does not turn it into an image. Hand it over as it is.
 */
#ifndef IDCARD_H
#define IDCARD_H

#include <stddef.h>

#if defined(_WIN32)
#if defined(IDCARD_BUILDING)
#define IDCARD_API __declspec(dllexport)
#else
#define IDCARD_API __declspec(dllimport)
#endif
#else
#define IDCARD_API __attribute__((visibility("default")))
#endif

#if defined(__cplusplus)
#define IDCARD_NOEXCEPT noexcept
extern "C" {
#else
#define IDCARD_NOEXCEPT
#endif

/* Fixed sizes. */
#define IDCARD_TEXT_BLOCK_SIZE 256  /* the text block as the reader delivers it */
#define IDCARD_MARKER_OFFSET 248    /* byte offset of the card-type marker, one UTF-16LE unit */
#define IDCARD_VALUE_MAX 256        /* idcard_field.value: longest UTF-8 value, terminator included */
#define IDCARD_CODE_MAX 16          /* idcard_field.code, terminator included */
#define IDCARD_RAW_TEXT_SIZE (4 * (IDCARD_TEXT_BLOCK_SIZE / 2) + 1)  /* idcard_info.raw_text */
#define IDCARD_JSON_SIZE 32768      /* enough for any idcard_to_json output, terminator included */

typedef enum idcard_layout {
	IDCARD_LAYOUT_UNKNOWN = 0,
	IDCARD_LAYOUT_RESIDENT = 1,
	IDCARD_LAYOUT_FOREIGNER = 2,       /* marker 'I' */
	IDCARD_LAYOUT_FOREIGNER_2023 = 3,  /* marker 'Y' */
	IDCARD_LAYOUT_HMT_PERMIT = 4       /* marker 'J' */
} idcard_layout;

/* Per-field result. value is "" for every status but IDCARD_FIELD_OK, IDCARD_FIELD_UNKNOWN_CODE,
 * IDCARD_FIELD_BAD_CHECK_DIGIT and IDCARD_FIELD_MISMATCH, which keep the text as read. */
typedef enum idcard_field_status {
	IDCARD_FIELD_OK = 0,
	IDCARD_FIELD_ABSENT = 1,           /* the layout has no such field, or it is blank */
	IDCARD_FIELD_TRUNCATED = 2,        /* the block ends before the field does */
	IDCARD_FIELD_BAD_TEXT = 3,         /* not valid UTF-16 (a lone surrogate, a zero inside) */
	IDCARD_FIELD_BAD_DATE = 4,         /* not eight digits naming a real calendar day */
	IDCARD_FIELD_UNKNOWN_CODE = 5,     /* a sex, nation or country code not in the tables (also the
	                                      country inside a foreigner's card number) */
	IDCARD_FIELD_BAD_CHECK_DIGIT = 6,  /* an ID number whose ISO 7064 MOD 11-2 digit is wrong */
	IDCARD_FIELD_BAD_FORMAT = 7,       /* a number or code not of its form */
	IDCARD_FIELD_MISMATCH = 8          /* well formed, but contradicts another field: the nationality
	                                      of a foreigner's card against the country in its number */
} idcard_field_status;

typedef struct idcard_field {
	int status;                      /* idcard_field_status */
	char value[IDCARD_VALUE_MAX];    /* UTF-8, zero-terminated, padding removed */
	char code[IDCARD_CODE_MAX];      /* stable code where the field has one, else "" */
} idcard_field;

/*
 * Decoded card. Fields a layout does not carry are IDCARD_FIELD_ABSENT.
 *   name         Chinese name (every layout that has one)
 *   name_en      English name (foreigner's cards)
 *   sex          value "男" / "女" / "未知的性别" / "未说明的性别"; code "1", "2", "0", "9"
 *   nation       resident card: ethnic group, value "汉", code "01" (the card's two digits)
 *   nationality  foreigner's cards: value the country's Chinese name, code ISO 3166 alpha-3
 *   birth_date, valid_from, valid_until   ISO 8601 "YYYY-MM-DD"; code the card's 8 digits.
 *                valid_until of a card with no end: value "长期", code "long-term",
 *                valid_until_long_term 1
 *   address, authority   as printed
 *   id_number    resident card, 18 characters: 17 digits and the MOD 11-2 check character
 *   card_version, authority_code   2017 foreigner's card: version of the card, issuing office code
 *
 * Per layout, where the meaning differs:
 *
 * 'I', foreigner's card of 2017:
 *   id_number    15 characters: the nationality's alpha-3 code, then 12 digits; letters that
 *                name another country than the nationality field make nationality MISMATCH.
 *
 * 'Y', foreigner's card of 2023 (field table of the immigration authority's 2023 rules):
 *   id_number    18 characters: '9' (a foreigner's number), two digits of the province that
 *                took the application, the nationality's ISO 3166 numeric code in digits 4-6,
 *                the birth date, a sequence number and the MOD 11-2 check character.
 *                Not of this form (a resident's number among them): BAD_FORMAT; wrong check
 *                character: BAD_CHECK_DIGIT; digits 4-6 no known country: UNKNOWN_CODE.
 *   nationality  three capital letters or the three-digit numeric code, mapped to the same
 *                table (code is alpha-3 either way). Which form the chip holds is not settled
 *                by a published table: specimens print letters, so both are accepted. A
 *                country other than the one in id_number: MISMATCH, value and code kept.
 *   issue_count  times the card has been renewed (two digits).
 *   authority    a published specimen leaves it blank: blank is ABSENT and does not make the
 *                card IDCARD_PARTIAL.
 *   previous_card_link  bytes 250-255: the association item for the holder's card of an
 *                earlier form ("000" on the specimens), not that card's number. Its coding is
 *                not published; the text is passed on as read.
 *   name_en      a name longer than 35 characters goes on in bytes 220-241; both parts are joined.
 *
 * 'J', residence permit for residents of Hong Kong, Macao and Taiwan (the State Council's 2018
 * rules for the permit):
 *   id_number    18 characters whose first six digits are 810000 (Hong Kong), 820000 (Macao)
 *                or 830000 (Taiwan), then as the resident card's; other area codes: BAD_FORMAT.
 *   pass_number  the number of the holder's travel permit to the mainland.
 *   issue_count  times a permit has been issued to the holder (two digits).
 *   nation       not carried (those bytes are reserved): ABSENT.
 *
 * The size member comes first so that fields can be added at the end without breaking callers:
 * set it to sizeof(idcard_info) before the first call (C: `idcard_info info = {sizeof info};`).
 */
typedef struct idcard_info {
	size_t size;                     /* set by the caller; the library keeps it */
	int layout;                      /* idcard_layout */
	char marker;                     /* the card-type marker as read, 0 when missing */
	idcard_field name;
	idcard_field name_en;
	idcard_field sex;
	idcard_field nation;
	idcard_field nationality;
	idcard_field birth_date;
	idcard_field address;
	idcard_field id_number;
	idcard_field authority;
	idcard_field valid_from;
	idcard_field valid_until;
	idcard_field pass_number;
	idcard_field issue_count;
	idcard_field card_version;
	idcard_field authority_code;
	idcard_field previous_card_link;
	int valid_until_long_term;
	/* The whole block as UTF-8 (invalid units replaced by U+FFFD), padding kept. */
	char raw_text[IDCARD_RAW_TEXT_SIZE];
} idcard_info;

/* Results of idcard_decode. */
#define IDCARD_OK 0              /* known layout, every field it carries is IDCARD_FIELD_OK */
#define IDCARD_PARTIAL 1         /* known layout, at least one field has another status */
#define IDCARD_UNKNOWN_LAYOUT 2  /* marker not recognised: only raw_text and marker are set;
                                    every field is IDCARD_FIELD_ABSENT */
#define IDCARD_BAD_ARGUMENT (-1) /* text or out is NULL; out is not touched */
#define IDCARD_BAD_SIZE (-2)     /* out->size is smaller than this library's idcard_info (not set,
                                    or set by a caller built for another layout); out is not touched */

/* Decodes length bytes of text into *out, whose size member the caller has set; every other
 * member is overwritten. A block shorter than 256 bytes decodes what it holds; fields it cuts
 * are IDCARD_FIELD_TRUNCATED. Bytes past the first 256 are ignored. */
IDCARD_API int idcard_decode(const unsigned char* text, size_t length, idcard_info* out) IDCARD_NOEXCEPT;

/* Writes *info as one JSON object (UTF-8, zero-terminated) into buffer:
 *   {"layout":"resident","marker":" ","valid_until_long_term":false,
 *    "fields":{"name":{"status":"ok","value":"...","code":""}, ... every field above ...},
 *    "raw_text":"..."}
 * Field names are the member names above; statuses are idcard_field_status_name's texts. Text
 * that is not valid UTF-8 (an info filled by hand) is written with U+FFFD in its place, so the
 * output is always valid JSON. Returns the length the object needs without the terminator
 * (always below IDCARD_JSON_SIZE); writes only when that fits in size (size may be 0 and buffer
 * NULL to ask), else writes nothing. IDCARD_BAD_ARGUMENT when info is NULL, IDCARD_BAD_SIZE when
 * info->size is too small. */
IDCARD_API long idcard_to_json(const idcard_info* info, char* buffer, size_t size) IDCARD_NOEXCEPT;

/* Check digit of an 18-character ID number by ISO 7064 MOD 11-2 over its first 17 digits:
 * '0'..'9' or 'X'; 0 when number is NULL or its first 17 characters are not all digits. */
IDCARD_API char idcard_check_digit(const char* number) IDCARD_NOEXCEPT;

/* Static English names: "ok", "absent", ..., "mismatch" and "resident", "foreigner", ...; "?" when
 * out of range. */
IDCARD_API const char* idcard_field_status_name(int status) IDCARD_NOEXCEPT;
IDCARD_API const char* idcard_layout_name(int layout) IDCARD_NOEXCEPT;

/* Chinese name of an ethnic-group code (1..56, 97 "其他", 98 "外国血统中国籍人士"); NULL if unknown. */
IDCARD_API const char* idcard_nation_name(int code) IDCARD_NOEXCEPT;

#if defined(__cplusplus)
}
#endif

#endif

/*
 * The 32-bit DLLs as a C caller sees them through the headers alone.
 *
 *   abi_check stack    calls every export once and compares the stack pointer before and after
 *                      the call: a calling convention that differs between the header and the
 *                      DLL leaves it off by the argument bytes (a caller with a frame pointer
 *                      hides that until a local is read through %esp). Two calls through a
 *                      deliberately wrong declaration prove the check sees a difference.
 *   abi_check layout   the structures the headers declare have the sizes a C compiler gives
 *                      them here, and the DLLs write exactly that much.
 *
 * Needs a reader on USB slot 1001 and on COM port $KIT_WIN_COM_PORT, and a camera; each call
 * gets harmless arguments. Prints "checked NAME" per export, so the caller can compare the
 * names with the DLLs' export tables.
 */
#include "camserial.h"
#include "idcard.h"
#include "idreader.h"

#include <windows.h>

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if !defined(__i386__)
#error "abi_check reads %esp: it is built for 32-bit x86 only"
#endif

#define NOINLINE __attribute__((noinline))

/* The stack pointer right before and right after one call. The probes are built with
 * -maccumulate-outgoing-args -fno-defer-pop: the compiler then puts %esp back right after each
 * call as the declared convention says, so a balanced call shows no difference. */
static volatile uintptr_t esp_before;
static volatile uintptr_t esp_after;
#define READ_ESP(into) __asm__ volatile("movl %%esp, %0" : "=m"(into) : : "memory")

#define USB 1001
#define ANY (-1000)

static int com_port;
static char temp_dir[MAX_PATH];
static unsigned char text_block[IDREADER_TEXT_BLOCK_SIZE];
static unsigned char photo_block[IDREADER_PHOTO_BLOCK_SIZE];
static unsigned char big[IDREADER_USER_LIST_SIZE];
static unsigned int length_a, length_b;
static char path_a[MAX_PATH + 32], path_b[MAX_PATH + 32];
static const char ferrow_password[] = "00112233445566778899AABBCCDDEEFF";

/* One probe per export: its own frame (and frame pointer), so a wrong convention cannot spoil
 * the next probe. */
#define PROBE(name, call) \
	static NOINLINE intptr_t probe_##name(void) \
	{ \
		intptr_t result; \
		READ_ESP(esp_before); \
		result = (intptr_t)(call); \
		READ_ESP(esp_after); \
		return result; \
	}

PROBE(SDT_OpenPort, SDT_OpenPort(USB))
PROBE(SDT_GetSAMStatus, SDT_GetSAMStatus(USB, 0))
PROBE(SDT_ResetSAM, SDT_ResetSAM(USB, 0))
PROBE(SDT_SetMaxRFByte, SDT_SetMaxRFByte(USB, 80, 0))
PROBE(SDT_GetSAMID, SDT_GetSAMID(USB, big, 0))
PROBE(SDT_GetSAMIDToStr, SDT_GetSAMIDToStr(USB, (char*)big, 0))
PROBE(SDT_StartFindIDCard, SDT_StartFindIDCard(USB, big, 0))
PROBE(SDT_SelectIDCard, SDT_SelectIDCard(USB, big, 0))
PROBE(SDT_ReadBaseMsg, SDT_ReadBaseMsg(USB, text_block, &length_a, photo_block, &length_b, 0))
PROBE(SDT_ReadBaseMsgToFile, SDT_ReadBaseMsgToFile(USB, path_a, &length_a, path_b, &length_b, 0))
PROBE(SDT_ReadIINSNDN, SDT_ReadIINSNDN(USB, big, 0))
PROBE(SDT_ReadIINSNDNToASCII, SDT_ReadIINSNDNToASCII(USB, (char*)big, 0))
PROBE(SDT_ReadNewAppMsg, SDT_ReadNewAppMsg(USB, big, &length_a, 0))
PROBE(SDT_ReadAllAppMsg, SDT_ReadAllAppMsg(USB, big, &length_a, 0))
PROBE(SDT_WriteAppMsg, SDT_WriteAppMsg(USB, (const unsigned char*)"abc", 3, big, &length_a, 0))
PROBE(SDT_WriteAppMsgOK, SDT_WriteAppMsgOK(USB, (const unsigned char*)"abc", 3, 0))
PROBE(SDT_CancelWriteAppMsg, SDT_CancelWriteAppMsg(USB, 0))
PROBE(SDT_UsableAppMsg, SDT_UsableAppMsg(USB, big, 0))
PROBE(SDT_ReadAppNo, SDT_ReadAppNo(USB, big, 0))
PROBE(SDT_GetCurrTime, SDT_GetCurrTime(USB, (char*)big, 0))
PROBE(SDT_SetCurrTime, SDT_SetCurrTime(USB, "250101120000", 0))
PROBE(SDT_SAMLogin, SDT_SAMLogin(USB, "ferrow", ferrow_password, 0))
PROBE(SDT_ChangeOwnPwd, SDT_ChangeOwnPwd(USB, "current", "new", 0))
PROBE(SDT_ChangeOtherPwd, SDT_ChangeOtherPwd(USB, "other", "password", 0))
PROBE(SDT_AddSAMUser, SDT_AddSAMUser(USB, "other", "password", 0))
PROBE(SDT_DeleteSAMUser, SDT_DeleteSAMUser(USB, "other", 0))
PROBE(SDT_ListUser, SDT_ListUser(USB, big, 0))
PROBE(SDT_PowerManagerBegin, SDT_PowerManagerBegin(USB, 0))
PROBE(SDT_UserManagerOK, SDT_UserManagerOK(USB, 0))
PROBE(SDT_GetUnlockMsg, SDT_GetUnlockMsg(USB, big, 0))
PROBE(SDT_GetUnlockMsgToStr, SDT_GetUnlockMsgToStr(USB, (char*)big, 0))
PROBE(SDT_SAMLogout, SDT_SAMLogout(USB, 0))
PROBE(SDT_ClosePort, SDT_ClosePort(USB))
PROBE(SDT_GetCOMBaud, SDT_GetCOMBaud(com_port, &length_a))
PROBE(SDT_SetCOMBaud, SDT_SetCOMBaud(com_port, 115200, 115200))
PROBE(idreader_list_readers, idreader_list_readers((idreader_reader*)big, 1))
PROBE(idreader_open_error, idreader_open_error(USB, (char*)big, 64))
PROBE(idreader_result_text, idreader_result_text(0x90))
PROBE(idreader_result_class, idreader_result_class(0x90))
PROBE(GetSN, GetSN((char*)big, CAMSERIAL_SERIAL_SIZE))
PROBE(camserial_list_cameras, camserial_list_cameras((camserial_camera*)big, 1))
PROBE(camserial_verdict_text, camserial_verdict_text(CAMSERIAL_VERDICT_USED))
PROBE(idcard_decode, idcard_decode(text_block, sizeof text_block, NULL))
PROBE(idcard_to_json, idcard_to_json(NULL, (char*)big, 16))
PROBE(idcard_check_digit, idcard_check_digit("11010519491231002"))
PROBE(idcard_field_status_name, idcard_field_status_name(IDCARD_FIELD_OK))
PROBE(idcard_layout_name, idcard_layout_name(IDCARD_LAYOUT_RESIDENT))
PROBE(idcard_nation_name, idcard_nation_name(1))

/* The controls: a standard-convention export declared as a C one (the callee pops 8 bytes the
 * caller does not expect), and a C export declared with the standard convention (the caller
 * takes back 8 bytes the callee never popped). */
typedef int(__cdecl* status_as_c)(int, int);
typedef int(__stdcall* serial_as_standard)(char*, int);
static status_as_c volatile status_wrongly;
static serial_as_standard volatile serial_wrongly;
PROBE(control_stdcall_declared_cdecl, status_wrongly(USB, 1))
PROBE(control_cdecl_declared_stdcall, serial_wrongly((char*)big, CAMSERIAL_SERIAL_SIZE))

struct probe {
	const char* name;
	intptr_t (*run)(void);
	intptr_t want; /* the result the simulators give, or ANY */
};

#define ROW(name, want) {#name, probe_##name, want}
/* In this order: the port is opened first and closed after the last exchange on it; the login
 * comes before the user management that needs it. */
static const struct probe probes[] = {
	ROW(SDT_OpenPort, IDREADER_SUCCESS),
	ROW(SDT_GetSAMStatus, IDREADER_SUCCESS),
	ROW(SDT_ResetSAM, IDREADER_SUCCESS),
	ROW(SDT_SetMaxRFByte, IDREADER_SUCCESS),
	ROW(SDT_GetSAMID, IDREADER_SUCCESS),
	ROW(SDT_GetSAMIDToStr, IDREADER_SUCCESS),
	ROW(SDT_StartFindIDCard, IDREADER_STATUS_CARD_FOUND),
	ROW(SDT_SelectIDCard, IDREADER_SUCCESS),
	ROW(SDT_ReadBaseMsg, IDREADER_SUCCESS),
	ROW(SDT_ReadBaseMsgToFile, IDREADER_SUCCESS),
	ROW(SDT_ReadIINSNDN, ANY),
	ROW(SDT_ReadIINSNDNToASCII, ANY),
	ROW(SDT_ReadNewAppMsg, ANY),
	ROW(SDT_ReadAllAppMsg, ANY),
	ROW(SDT_WriteAppMsg, ANY),
	ROW(SDT_WriteAppMsgOK, ANY),
	ROW(SDT_CancelWriteAppMsg, ANY),
	ROW(SDT_UsableAppMsg, ANY),
	ROW(SDT_ReadAppNo, ANY),
	ROW(SDT_GetCurrTime, ANY),
	ROW(SDT_SetCurrTime, ANY),
	ROW(SDT_SAMLogin, ANY),
	ROW(SDT_ChangeOwnPwd, ANY),
	ROW(SDT_ChangeOtherPwd, ANY),
	ROW(SDT_AddSAMUser, ANY),
	ROW(SDT_DeleteSAMUser, ANY),
	ROW(SDT_ListUser, ANY),
	ROW(SDT_PowerManagerBegin, ANY),
	ROW(SDT_UserManagerOK, ANY),
	ROW(SDT_GetUnlockMsg, ANY),
	ROW(SDT_GetUnlockMsgToStr, ANY),
	ROW(SDT_SAMLogout, ANY),
	ROW(SDT_ClosePort, IDREADER_SUCCESS),
	ROW(SDT_GetCOMBaud, IDREADER_SUCCESS),
	ROW(SDT_SetCOMBaud, IDREADER_SUCCESS),
	ROW(idreader_list_readers, ANY),
	ROW(idreader_open_error, 0),
	ROW(idreader_result_text, ANY),
	ROW(idreader_result_class, IDREADER_CLASS_SUCCESS),
	ROW(GetSN, 1),
	ROW(camserial_list_cameras, ANY),
	ROW(camserial_verdict_text, ANY),
	ROW(idcard_decode, IDCARD_BAD_ARGUMENT),
	ROW(idcard_to_json, IDCARD_BAD_ARGUMENT),
	ROW(idcard_check_digit, 'X'),
	ROW(idcard_field_status_name, ANY),
	ROW(idcard_layout_name, ANY),
	ROW(idcard_nation_name, ANY),
};

static int check_stack(void)
{
	int failures = 0;
	size_t i;
	snprintf(path_a, sizeof path_a, "%sabi-text-%lu.bin", temp_dir, GetCurrentProcessId());
	snprintf(path_b, sizeof path_b, "%sabi-photo-%lu.bin", temp_dir, GetCurrentProcessId());
	for (i = 0; i < sizeof probes / sizeof probes[0]; ++i) {
		const intptr_t result = probes[i].run();
		const long moved = (long)(esp_after - esp_before);
		const int wrong = probes[i].want != ANY && result != probes[i].want;
		printf("checked %-26s %%esp %+ld  result %ld%s\n", probes[i].name, moved, (long)result,
		       wrong ? "  (unexpected)" : "");
		if (moved != 0 || wrong)
			++failures;
	}
	DeleteFileA(path_a);
	DeleteFileA(path_b);

	/* The check itself: a wrong declaration must show. */
	status_wrongly = (status_as_c)(intptr_t)SDT_GetSAMStatus;
	serial_wrongly = (serial_as_standard)(intptr_t)GetSN;
	probe_control_stdcall_declared_cdecl();
	const long callee_popped = (long)(esp_after - esp_before);
	probe_control_cdecl_declared_stdcall();
	const long caller_took = (long)(esp_after - esp_before);
	printf("control: a standard-convention export declared C moves %%esp %+ld, a C export declared "
	       "standard %+ld\n", callee_popped, caller_took);
	if (callee_popped != 8 || caller_took != -8) {
		printf("the stack check cannot see a convention mismatch\n");
		++failures;
	}
	printf("%d of %d exports balanced the stack and answered as expected\n",
	       (int)(sizeof probes / sizeof probes[0]) - failures, (int)(sizeof probes / sizeof probes[0]));
	return failures == 0 ? 0 : 1;
}

/* ---- Layout ------------------------------------------------------------------------------ */

/* The sizes a 32-bit C compiler gives the declared members: 4-byte int and size_t, no padding
 * but idcard_info's after its marker and at its end. */
_Static_assert(sizeof(idreader_reader) == 3 * 4 + IDREADER_DEVICE_SIZE, "idreader_reader");
_Static_assert(offsetof(idreader_reader, device) == 12, "idreader_reader.device");
_Static_assert(sizeof(camserial_camera) == 2 * 4 + CAMSERIAL_PATH_SIZE, "camserial_camera");
_Static_assert(sizeof(idcard_field) == 4 + IDCARD_VALUE_MAX + IDCARD_CODE_MAX, "idcard_field");
_Static_assert(offsetof(idcard_info, name) == 12, "idcard_info.name");
_Static_assert(offsetof(idcard_info, raw_text) == 12 + 16 * sizeof(idcard_field) + 4, "idcard_info.raw_text");
_Static_assert(sizeof(idcard_info) == 4948, "idcard_info");

#define GUARD 0xA5
static int untouched(const unsigned char* bytes, size_t count)
{
	size_t i;
	for (i = 0; i < count; ++i)
		if (bytes[i] != GUARD)
			return 0;
	return 1;
}

static int check_layout(void)
{
	int failures = 0;
	/* Each DLL fills one entry of its own size: the next one keeps the guard bytes. */
	idreader_reader readers[2];
	memset(readers, GUARD, sizeof readers);
	const int reader_count = idreader_list_readers(readers, 1);
	const int readers_ok = reader_count >= 1 && memchr(readers[0].device, 0, sizeof readers[0].device) &&
	                       readers[0].device[0] != 0 && untouched((unsigned char*)&readers[1], sizeof readers[1]);
	printf("idreader_reader: %u bytes; idreader_list_readers gives %d, first \"%s\"%s\n",
	       (unsigned)sizeof(idreader_reader), reader_count, readers_ok ? readers[0].device : "",
	       readers_ok ? "" : "  (WRONG)");
	failures += !readers_ok;

	camserial_camera cameras[2];
	memset(cameras, GUARD, sizeof cameras);
	const int camera_count = camserial_list_cameras(cameras, 1);
	const int cameras_ok = camera_count >= 1 && cameras[0].verdict == CAMSERIAL_VERDICT_USED &&
	                       memchr(cameras[0].path, 0, sizeof cameras[0].path) &&
	                       untouched((unsigned char*)&cameras[1], sizeof cameras[1]);
	printf("camserial_camera: %u bytes; camserial_list_cameras gives %d%s\n", (unsigned)sizeof(camserial_camera),
	       camera_count, cameras_ok ? "" : "  (WRONG)");
	failures += !cameras_ok;

	/* idcard_decode refuses a structure one byte smaller than its own and writes no further. */
	union {
		idcard_info info;
		unsigned char bytes[sizeof(idcard_info) + 64];
	} card;
	unsigned int text_length = 0, photo_length = 0;
	unsigned char find[IDREADER_FIND_DATA_SIZE], select[IDREADER_SELECT_DATA_SIZE];
	const int read = SDT_StartFindIDCard(USB, find, 1) == IDREADER_STATUS_CARD_FOUND &&
	                         SDT_SelectIDCard(USB, select, 1) == IDREADER_SUCCESS
	                     ? SDT_ReadBaseMsg(USB, text_block, &text_length, photo_block, &photo_length, 1)
	                     : -1;
	memset(&card, GUARD, sizeof card);
	card.info.size = sizeof(idcard_info) - 1;
	const int smaller = idcard_decode(text_block, text_length, &card.info);
	card.info.size = sizeof(idcard_info);
	const int decoded = idcard_decode(text_block, text_length, &card.info);
	const int card_ok = read == IDREADER_SUCCESS && smaller == IDCARD_BAD_SIZE && decoded == IDCARD_OK &&
	                    card.info.size == sizeof(idcard_info) && card.info.id_number.status == IDCARD_FIELD_OK &&
	                    untouched(card.bytes + sizeof(idcard_info), 64);
	printf("idcard_info: %u bytes; a card read and decoded gives %d (one byte short: %d), ID number %s%s\n",
	       (unsigned)sizeof(idcard_info), decoded, smaller, card_ok ? card.info.id_number.value : "",
	       card_ok ? "" : "  (WRONG)");
	failures += !card_ok;
	return failures == 0 ? 0 : 1;
}

int main(int argc, char** argv)
{
	const char* port = getenv("KIT_WIN_COM_PORT");
	com_port = port ? atoi(port) : 0;
	if (argc != 2 || (strcmp(argv[1], "stack") != 0 && strcmp(argv[1], "layout") != 0) || com_port <= 0) {
		fprintf(stderr, "usage: abi_check stack|layout (KIT_WIN_COM_PORT names the reader's COM port)\n");
		return 2;
	}
	if (GetTempPathA(sizeof temp_dir, temp_dir) == 0)
		return 2;
	setvbuf(stdout, NULL, _IONBF, 0);
	return strcmp(argv[1], "stack") == 0 ? check_stack() : check_layout();
}

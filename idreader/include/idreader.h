/*
 * idreader: the flat interface to an identity-card reader's security module (SAM).
 *
 * Readers hang on a serial line or on USB and are named by a port number:
 *   1 to 16        serial ports COM1 to COM16
 *   1001 to 1016   USB reader slots 1 to 16
 *
 * Every function returns an int result. The library's own codes:
 *   0x90 (144)  success (also the module's own success status)
 *   1           port number outside both ranges; port not open while open_flag is 0;
 *               the port cannot be opened (missing, or held by another program)
 *   2           serial only: no answer in time, the rest of an answer did not follow within
 *               3000 ms, or the first bytes held no frame start
 *   3           serial: the answer's check byte is wrong; USB: any failure of the exchange
 *   4           USB registry mode: no reader is recorded for the slot
 *   5           SDT_GetCOMBaud: the reader answered at none of the rates tried
 *   6           USB registry mode: the reader recorded for the slot is marked not usable
 *   9           SDT_ReadBaseMsgToFile: an output file cannot be created or written
 *   0x21 (33)   an argument was refused before any exchange: a NULL pointer, a text of the
 *               wrong length or form, data too long, an unsupported baud rate
 * Any other value is the module's status byte passed through unchanged, for example
 * 0x9F card found (SDT_StartFindIDCard's success), 0x80 find card failed (no card),
 * 0x81 select card failed, 0x41 read card failed, 0x91 the item is empty, 0x61 user login
 * failed, 0x23 operation beyond authority. A value that is both a library code and a
 * possible module status is not told apart.
 *
 * open_flag, the last argument of every command: non-zero opens the port before this one
 * exchange and closes it afterwards; zero requires a port opened with SDT_OpenPort.
 *
 * Buffers are the caller's; each parameter states the size the caller must provide. Texts
 * are zero-terminated narrow-character strings. An output is written only where its
 * description says so; in every other case it keeps what it held. Fixed-size outputs are
 * written when the function's success status comes with answer data; bytes the module's
 * answer does not carry are written as zeros.
 *
 * Threads: every function may be called from any thread at any time. Calls that concern one
 * port run one after the other, each whole (SDT_GetCOMBaud and SDT_SetCOMBaud with all their
 * exchanges): a port that one thread closes while another exchanges on it closes once that
 * exchange is over, and later calls without open_flag return 1. Calls on different ports,
 * serial or USB, run in parallel. Changes to the stored baud table by several threads or
 * processes at once are all kept.
 *
 * Settings (Linux)
 *   The file: $IDREADER_CONFIG when set and not empty, else
 *   $XDG_CONFIG_HOME/idreader/idreader.ini, else $HOME/.config/idreader/idreader.ini. An
 *   XDG_CONFIG_HOME or HOME that is empty or not an absolute path is passed over; without HOME
 *   the account's home folder from the password database is used, and without that there is no
 *   settings file: the library runs on its built-in defaults and writes nothing. It never
 *   writes into the current folder. The library reads the file once, when it is loaded:
 *   set the variables before loading it.
 *   The file is INI text ([section] lines, key=value lines, names matched case-insensitively);
 *   lines the library does not own are kept on every rewrite.
 *     [ports]  COM1=/dev/ttyUSB0 ... COM16=...   the device behind COMn; by default COMn is
 *              /dev/ttyS<n-1> (COM1 is /dev/ttyS0). The user needs read and write access to
 *              the device (on most systems: membership of the group "dialout").
 *     [usb]    ids=vvvv:pppp,vvvv:pppp           USB readers to look for: vendor and product
 *              ids as four hexadecimal digits each, separated by commas (spaces allowed).
 *              Without this key no USB reader on the bus is used; virtual readers
 *              ($IDREADER_VIRTUAL_READERS, a folder of *.sock sockets) are always listed.
 *     [sdtcom] Baud=...                          the baud table (written by the library)
 *     [SAM_USBFlag] ToolFlag=0                   1 binds USB slots by the readers recorded in
 *              section [USB!] (read only); 0 numbers the attached readers in the order found
 *   What loading the library writes: when the baud table is missing or damaged, the default
 *   table (115200 baud on every port) as [sdtcom] Baud; when [SAM_USBFlag] is missing, that
 *   section with ToolFlag=0. Writing creates the file's folders and a lock file
 *   "idreader.ini.lock" beside it. A file that cannot be written changes nothing: the library
 *   keeps its defaults. SDT_SetCOMBaud also updates the baud table. Only a regular file of at
 *   most 1 MiB is read: any other path (a FIFO, a device, a folder, a larger file) counts as
 *   unreadable, so the built-in defaults apply and the path is never replaced.
 */
#ifndef IDREADER_H
#define IDREADER_H

#if defined(_WIN32) && !defined(_WIN64)
#define IDREADER_CALL __stdcall
#else
#define IDREADER_CALL
#endif

#if defined(_WIN32)
#if defined(IDREADER_BUILDING)
#define IDREADER_API __declspec(dllexport)
#else
#define IDREADER_API __declspec(dllimport)
#endif
#else
#define IDREADER_API __attribute__((visibility("default")))
#endif

/* C++ callers see that no export throws. */
#if defined(__cplusplus)
#define IDREADER_NOEXCEPT noexcept
#else
#define IDREADER_NOEXCEPT
#endif

/* ---- Named constants (plain macros: nothing here is a symbol of the library) ---------- */

/* Port numbers. */
#define IDREADER_PORT_COM(n) (n)          /* COM1 .. COM16: n = 1 .. 16 */
#define IDREADER_PORT_USB(n) (1000 + (n)) /* USB reader slot n = 1 .. 16 */

/* open_flag values. */
#define IDREADER_KEEP_OPEN 0 /* the port was opened with SDT_OpenPort and stays open */
#define IDREADER_OPEN_EACH 1 /* open the port for this one exchange, close it afterwards */

/* The library's own result codes (see above). */
#define IDREADER_SUCCESS 0x90
#define IDREADER_PORT_ERROR 1
#define IDREADER_NO_ANSWER 2
#define IDREADER_EXCHANGE_ERROR 3
#define IDREADER_SLOT_NOT_REGISTERED 4
#define IDREADER_NO_BAUD_ANSWERED 5
#define IDREADER_SLOT_DISABLED 6
#define IDREADER_FILE_ERROR 9
#define IDREADER_ARGUMENT_REFUSED 0x21

/* Sizes of the caller's buffers (bytes) and the fixed lengths of texts and fields. */
#define IDREADER_SAM_ID_SIZE 16          /* SDT_GetSAMID */
#define IDREADER_SAM_ID_TEXT_SIZE 45     /* SDT_GetSAMIDToStr: 44 characters and a zero */
#define IDREADER_FIND_DATA_SIZE 4        /* SDT_StartFindIDCard */
#define IDREADER_SELECT_DATA_SIZE 8      /* SDT_SelectIDCard */
#define IDREADER_TEXT_BLOCK_SIZE 256     /* SDT_ReadBaseMsg: the text block */
#define IDREADER_PHOTO_BLOCK_SIZE 1024   /* SDT_ReadBaseMsg: the photo block */
#define IDREADER_IINSNDN_SIZE 28         /* SDT_ReadIINSNDN */
#define IDREADER_IINSNDN_CHARS 56        /* SDT_ReadIINSNDNToASCII: no terminator */
#define IDREADER_APP_MESSAGE_SIZE 3067   /* app-message outputs: the most an answer carries */
#define IDREADER_APP_MESSAGE_MAX_WRITE 3062 /* SDT_WriteAppMsg, SDT_WriteAppMsgOK: longest data */
#define IDREADER_CLOCK_CHARS 12          /* SDT_SetCurrTime: exactly this many characters */
#define IDREADER_CLOCK_TEXT_SIZE 13      /* SDT_GetCurrTime: 12 characters and a zero */
#define IDREADER_USER_FIELD_SIZE 16      /* user names and passwords: longer texts are cut */
#define IDREADER_UNLOCK_PASSWORD_DIGITS 32 /* the unlock user's password: hexadecimal digits */
#define IDREADER_USER_LIST_MAX_NAMES 255 /* SDT_ListUser: most names in one list */
#define IDREADER_USER_LIST_SIZE 4084     /* SDT_ListUser: 4 + 16 * 255 */
#define IDREADER_UNLOCK_INFO_SIZE 18     /* SDT_GetUnlockMsg */
#define IDREADER_UNLOCK_TEXT_SIZE 37     /* SDT_GetUnlockMsgToStr: 36 digits and a zero */
#define IDREADER_PORT_COUNT 16           /* serial ports, and USB slots, each */

/* Status bytes of the reader's module, passed through unchanged. */
#define IDREADER_STATUS_SUCCESS 0x90
#define IDREADER_STATUS_EMPTY 0x91                  /* the item is empty */
#define IDREADER_STATUS_CARD_FOUND 0x9F             /* SDT_StartFindIDCard's success */
#define IDREADER_STATUS_MODULE_CHECKSUM_ERROR 0x10  /* the module found a check-sum error */
#define IDREADER_STATUS_MODULE_TIMEOUT 0x11         /* the module's receive timed out */
#define IDREADER_STATUS_WRONG_COMMAND 0x21
#define IDREADER_STATUS_BEYOND_AUTHORITY 0x23       /* e.g. no user is logged in */
#define IDREADER_STATUS_CANNOT_ISSUE_OFFSITE 0x26
#define IDREADER_STATUS_CARD_AUTH_FAILED 0x31       /* card authentication of the device failed */
#define IDREADER_STATUS_DEVICE_AUTH_FAILED 0x32     /* device authentication of the card failed */
#define IDREADER_STATUS_VERIFY_FAILED 0x33          /* information verification failed */
#define IDREADER_STATUS_FIND_NOT_DONE 0x34          /* select or read before a card was found */
#define IDREADER_STATUS_UNKNOWN_CARD_TYPE 0x40
#define IDREADER_STATUS_READ_FAILED 0x41
#define IDREADER_STATUS_RANDOM_FAILED 0x47          /* read random number failed */
#define IDREADER_STATUS_WRITE_FAILED 0x50
#define IDREADER_STATUS_SELF_TEST_FAILED 0x60       /* the module accepts no commands */
#define IDREADER_STATUS_LOGIN_FAILED 0x61
#define IDREADER_STATUS_PASSWORD_CHANGE_FAILED 0x62
#define IDREADER_STATUS_UNLOCK_READ_FAILED 0x63
#define IDREADER_STATUS_ADD_USER_FAILED 0x64
#define IDREADER_STATUS_DELETE_USER_FAILED 0x65
#define IDREADER_STATUS_NOT_AUTHORISED 0x66         /* this module is not authorised */
#define IDREADER_STATUS_ALREADY_LOGGED_IN 0x67
#define IDREADER_STATUS_LIST_FAILED 0x69            /* list operators failed */
#define IDREADER_STATUS_NOT_NOW 0x6F                /* operation not possible now */
#define IDREADER_STATUS_FIND_FAILED 0x80            /* no card on the reader */
#define IDREADER_STATUS_SELECT_FAILED 0x81

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Opens the port and leaves it open for a series of exchanges.
 * Returns 0x90 when the port is open afterwards (opening an open serial port changes
 * nothing: the device is not reopened and a changed baud rate waits for the next open);
 * 1 for a port number outside both ranges or a serial port that cannot be opened;
 * for a USB slot 1, 4 or 6 as listed above.
 */
IDREADER_API int IDREADER_CALL SDT_OpenPort(int port) IDREADER_NOEXCEPT;

/*
 * Closes the port. Returns 0x90 for every port number up to 16 and every USB port number,
 * open or not; 1 for other numbers above 16.
 */
IDREADER_API int IDREADER_CALL SDT_ClosePort(int port) IDREADER_NOEXCEPT;

/* ---- Module and card ---------------------------------------------------------------- */

/* The module's status (request 00 03 11 FF): 0x90 ready, 0x60 self-test failed. */
IDREADER_API int IDREADER_CALL SDT_GetSAMStatus(int port, int open_flag) IDREADER_NOEXCEPT;

/* Resets the module. Success 0x90. A result of 3 (an answer that fails its check; on USB any
 * failed exchange) is returned as 0x90; 2 and the other codes are returned unchanged. */
IDREADER_API int IDREADER_CALL SDT_ResetSAM(int port, int open_flag) IDREADER_NOEXCEPT;

/* value: the maximum RF byte count; only its low 8 bits are sent. Success 0x90. */
IDREADER_API int IDREADER_CALL SDT_SetMaxRFByte(int port, int value, int open_flag) IDREADER_NOEXCEPT;

/* sam_id: out, IDREADER_SAM_ID_SIZE (16) bytes, the module's identity as received. Success 0x90. */
IDREADER_API int IDREADER_CALL SDT_GetSAMID(int port, unsigned char* sam_id, int open_flag) IDREADER_NOEXCEPT;

/* text: out, IDREADER_SAM_ID_TEXT_SIZE (45) bytes: the identity as five decimal numbers
 * joined by hyphens, zero-terminated (e.g. "513-1027-134678021-202050057-269422093"). Success 0x90. */
IDREADER_API int IDREADER_CALL SDT_GetSAMIDToStr(int port, char* text, int open_flag) IDREADER_NOEXCEPT;

/* find_data: out, IDREADER_FIND_DATA_SIZE (4) bytes, written only on success. Success 0x9F (card found); 0x80 no card. */
IDREADER_API int IDREADER_CALL SDT_StartFindIDCard(int port, unsigned char* find_data,
                                                   int open_flag) IDREADER_NOEXCEPT;

/* select_data: out, IDREADER_SELECT_DATA_SIZE (8) bytes. Success 0x90; 0x81 select failed. */
IDREADER_API int IDREADER_CALL SDT_SelectIDCard(int port, unsigned char* select_data,
                                                int open_flag) IDREADER_NOEXCEPT;

/* Reads the card's base message. Success 0x90.
 * text:         out, IDREADER_TEXT_BLOCK_SIZE (256) bytes, the text block
 * text_length:  out, set to 0 first, then the bytes written to text
 * photo:        out, IDREADER_PHOTO_BLOCK_SIZE (1024) bytes, the photo block
 * photo_length: out, set to 0 first, then the bytes written to photo
 * A length field that promises more than the answer carries reports what was copied. */
IDREADER_API int IDREADER_CALL SDT_ReadBaseMsg(int port, unsigned char* text, unsigned int* text_length,
                                               unsigned char* photo, unsigned int* photo_length,
                                               int open_flag) IDREADER_NOEXCEPT;

/* Reads the base message into two files, created or emptied, written byte for byte.
 * Success 0x90; 9 when a file cannot be created or written (the lengths of the files already
 * written stay reported); any other status leaves the files and lengths untouched.
 * text_path:    in, path of the text file
 * text_length:  out, bytes written to the text file
 * photo_path:   in, path of the photo file
 * photo_length: out, bytes written to the photo file */
IDREADER_API int IDREADER_CALL SDT_ReadBaseMsgToFile(int port, const char* text_path,
                                                     unsigned int* text_length,
                                                     const char* photo_path, unsigned int* photo_length,
                                                     int open_flag) IDREADER_NOEXCEPT;

/* block: out, IDREADER_IINSNDN_SIZE (28) bytes, the card's IINSNDN block. Success 0x90. */
IDREADER_API int IDREADER_CALL SDT_ReadIINSNDN(int port, unsigned char* block,
                                               int open_flag) IDREADER_NOEXCEPT;

/* chars: out, IDREADER_IINSNDN_CHARS (56) bytes: the IINSNDN block as upper-case hexadecimal digits, NOT zero-terminated;
 * written on success only (a success answer without data gives 56 "0" digits). Success 0x90. */
IDREADER_API int IDREADER_CALL SDT_ReadIINSNDNToASCII(int port, char* chars, int open_flag) IDREADER_NOEXCEPT;

/* ---- App messages and clock --------------------------------------------------------- */

/* Reads the card's new app messages (SDT_ReadAllAppMsg: all of them). Success 0x90.
 * data:   out, IDREADER_APP_MESSAGE_SIZE (3067) bytes (the most an answer carries)
 * length: out, set to 0 first, then the bytes written to data */
IDREADER_API int IDREADER_CALL SDT_ReadNewAppMsg(int port, unsigned char* data, unsigned int* length,
                                                 int open_flag) IDREADER_NOEXCEPT;
IDREADER_API int IDREADER_CALL SDT_ReadAllAppMsg(int port, unsigned char* data, unsigned int* length,
                                                 int open_flag) IDREADER_NOEXCEPT;

/* First step of writing an app message; finish with SDT_WriteAppMsgOK or SDT_CancelWriteAppMsg.
 * Success 0x90.
 * data:          in, length bytes
 * length:        at most IDREADER_APP_MESSAGE_MAX_WRITE (3062), else 0x21
 * answer:        out, IDREADER_APP_MESSAGE_SIZE (3067) bytes, the module's answer data
 * answer_length: out, the bytes written to answer; untouched unless they were written */
IDREADER_API int IDREADER_CALL SDT_WriteAppMsg(int port, const unsigned char* data, unsigned int length,
                                               unsigned char* answer, unsigned int* answer_length,
                                               int open_flag) IDREADER_NOEXCEPT;

/* Second step of writing an app message. Success 0x90.
 * data:   in, length bytes
 * length: at most IDREADER_APP_MESSAGE_MAX_WRITE (3062), else 0x21 */
IDREADER_API int IDREADER_CALL SDT_WriteAppMsgOK(int port, const unsigned char* data, unsigned int length,
                                                 int open_flag) IDREADER_NOEXCEPT;

/* Cancels an app-message write begun with SDT_WriteAppMsg. Success 0x90. */
IDREADER_API int IDREADER_CALL SDT_CancelWriteAppMsg(int port, int open_flag) IDREADER_NOEXCEPT;

/* data: out, IDREADER_APP_MESSAGE_SIZE (3067) bytes: the usable app-message room as the module reports it, written
 * whenever the answer carries data, whatever the status. Success 0x90. */
IDREADER_API int IDREADER_CALL SDT_UsableAppMsg(int port, unsigned char* data,
                                                int open_flag) IDREADER_NOEXCEPT;

/* data: out, IDREADER_APP_MESSAGE_SIZE (3067) bytes: the module's app number, written whenever the answer carries data,
 * whatever the status. Success 0x90. */
IDREADER_API int IDREADER_CALL SDT_ReadAppNo(int port, unsigned char* data, int open_flag) IDREADER_NOEXCEPT;

/* text: out, IDREADER_CLOCK_TEXT_SIZE (13) bytes: the module's clock, 12 characters and a zero, written whenever the
 * answer carries data, whatever the status. Success 0x90. */
IDREADER_API int IDREADER_CALL SDT_GetCurrTime(int port, char* text, int open_flag) IDREADER_NOEXCEPT;

/* text: in, exactly IDREADER_CLOCK_CHARS (12) characters in the module's clock form, else 0x21. Success 0x90. */
IDREADER_API int IDREADER_CALL SDT_SetCurrTime(int port, const char* text, int open_flag) IDREADER_NOEXCEPT;

/* ---- Module users -------------------------------------------------------------------- */
/* Names and passwords travel as IDREADER_USER_FIELD_SIZE (16) byte fields: longer texts are cut. */

/* Logs a user in. Success 0x90; 0x61 login failed; 0x67 a user is already logged in.
 * user:     in, the user name
 * password: in; for the unlock user (a name whose first six characters are "ferrow",
 *           case-sensitive) exactly IDREADER_UNLOCK_PASSWORD_DIGITS (32) hexadecimal digits in either case, sent as 16 bytes,
 *           else 0x21 */
IDREADER_API int IDREADER_CALL SDT_SAMLogin(int port, const char* user, const char* password,
                                            int open_flag) IDREADER_NOEXCEPT;

/* Logs the current user out. Success 0x90. */
IDREADER_API int IDREADER_CALL SDT_SAMLogout(int port, int open_flag) IDREADER_NOEXCEPT;

/* Changes the logged-in user's password. Success 0x90; 0x62 change failed (for example a wrong
 * current password); 0x23 no user is logged in.
 * Argument order: the CURRENT password first, the NEW password second:
 *     SDT_ChangeOwnPwd(port, current_password, new_password, open_flag);
 * (On the wire the order is the other way round: the new password travels in the first field
 * and the current one in the second; the library swaps them.) */
IDREADER_API int IDREADER_CALL SDT_ChangeOwnPwd(int port, const char* current_password, const char* new_password,
                                                int open_flag) IDREADER_NOEXCEPT;

/* Sets another user's password. Success 0x90.
 * user:     in, the user name
 * password: in, the new password */
IDREADER_API int IDREADER_CALL SDT_ChangeOtherPwd(int port, const char* user, const char* password,
                                                  int open_flag) IDREADER_NOEXCEPT;

/* Adds a user. Success 0x90; 0x64 add failed.
 * user:     in, the user name
 * password: in, the password */
IDREADER_API int IDREADER_CALL SDT_AddSAMUser(int port, const char* user, const char* password,
                                              int open_flag) IDREADER_NOEXCEPT;

/* user: in, the user to delete. Success 0x90; 0x65 delete failed. */
IDREADER_API int IDREADER_CALL SDT_DeleteSAMUser(int port, const char* user, int open_flag) IDREADER_NOEXCEPT;

/* list: out, IDREADER_USER_LIST_SIZE (4084) bytes (4 + 16 * 255): a 32-bit count in the machine's byte order, then count
 * names of 16 bytes each (a name of 16 characters has no terminator). Written on 0x90 with
 * data; the count is the number of names the answer carried. Success 0x90; 0x69 list failed. */
IDREADER_API int IDREADER_CALL SDT_ListUser(int port, unsigned char* list, int open_flag) IDREADER_NOEXCEPT;

/* Begins user management in the module. Success 0x90. */
IDREADER_API int IDREADER_CALL SDT_PowerManagerBegin(int port, int open_flag) IDREADER_NOEXCEPT;

/* Confirms user management in the module. Success 0x90. */
IDREADER_API int IDREADER_CALL SDT_UserManagerOK(int port, int open_flag) IDREADER_NOEXCEPT;

/* info: out, IDREADER_UNLOCK_INFO_SIZE (18) bytes: the unlock information, written whenever the answer carries data,
 * whatever the status (a shorter answer is filled with zeros). Success 0x90; 0x63 read failed. */
IDREADER_API int IDREADER_CALL SDT_GetUnlockMsg(int port, unsigned char* info,
                                                int open_flag) IDREADER_NOEXCEPT;

/* text: out, IDREADER_UNLOCK_TEXT_SIZE (37) bytes: the 18 bytes of unlock information as 36 lower-case hexadecimal digits
 * and a zero, written whenever the answer carries data, whatever the status. Success 0x90. */
IDREADER_API int IDREADER_CALL SDT_GetUnlockMsgToStr(int port, char* text, int open_flag) IDREADER_NOEXCEPT;

/* ---- Serial line speed (COM ports only; each exchange opens and closes the port) ------- */

/* Finds the rate at which the reader answers, trying the port's rate, then 115200, 57600,
 * 38400, 19200, 9600. The port's rate is the same afterwards. Success 0x90; 5 no rate
 * answered (also for ports below 1); 1 port above 16.
 * baud_rate: out, the rate that answered */
IDREADER_API int IDREADER_CALL SDT_GetCOMBaud(int port, unsigned int* baud_rate) IDREADER_NOEXCEPT;

/* Tells the reader, talking at current_rate, to switch to new_rate (115200, 57600, 38400,
 * 19200 or 9600, else 0x21). Once the reader has answered, whatever its status, the port uses
 * new_rate from its next open and the stored baud table records it. Returns the reader's
 * status (success 0x90), or 1 for a port outside 1 to 16, or the exchange's failure code
 * (the port keeps its rate then).
 * current_rate: the rate the reader runs at now
 * new_rate:     the rate to switch to */
IDREADER_API int IDREADER_CALL SDT_SetCOMBaud(int port, unsigned int current_rate,
                                              unsigned int new_rate) IDREADER_NOEXCEPT;

/* ==== The kit's own additions =========================================================
 * Not part of the SDT_* interface: functions this kit adds so that its tools and callers need
 * not repeat the library's knowledge. Same calling convention and export form as SDT_*. */

#define IDREADER_DEVICE_SIZE 256   /* device path text, terminator included */
#define IDREADER_MESSAGE_SIZE 256  /* OS error message, terminator included */
#define IDREADER_MAX_READERS 32    /* serial ports and USB readers together, at most */

enum { IDREADER_SERIAL = 1, IDREADER_USB = 2 };                 /* idreader_reader.kind */
enum { IDREADER_BINDING_FIXED = 0,    /* serial port: device from [ports] or the default */
       IDREADER_BINDING_ORDER = 1,    /* USB plain mode: slots in listing order */
       IDREADER_BINDING_IDENTITY = 2  /* USB registry mode: slots by module identity */ };
enum { IDREADER_CLASS_SUCCESS = 0,    /* 0x90, 0x9F and other success statuses */
       IDREADER_CLASS_LOCAL = 1,      /* the library's own failure: 1-6, 9, 0x21 (the reader may not have answered) */
       IDREADER_CLASS_MODULE = 2      /* a status byte the reader's module answered */ };

typedef struct idreader_reader {
	int port;                          /* 1..16 = COMn, 1001..1016 = USB slot; 0: a USB reader
	                                      attached but bound to no slot (registry mode: not
	                                      recorded in [USB!], or marked not usable) */
	int kind;                          /* IDREADER_SERIAL or IDREADER_USB */
	int binding;                       /* IDREADER_BINDING_* */
	char device[IDREADER_DEVICE_SIZE]; /* device path behind the port, UTF-8, zero-terminated
	                                      (a longer path is cut at a character boundary) */
} idreader_reader;

/* The readers present now: serial ports named in the settings file's [ports] section (Windows: the
   COM ports the system has) and the USB readers attached now with the slot each is bound to
   (a fresh listing, binding brought up to date as an open would). Serial ports come first, in
   port order, then USB readers in listing order. Writes at most `capacity` entries, returns how
   many are present (may exceed capacity; 0 with readers NULL/capacity 0 just counts). A
   USB-touching call: must not overlap other USB calls, like every SDT_* call. In registry mode
   every attached reader is asked for its module identity, so this takes an exchange per reader. */
IDREADER_API int IDREADER_CALL idreader_list_readers(idreader_reader* readers, int capacity) IDREADER_NOEXCEPT;

/* The operating system's error behind the last failed open of `port` in this process
   (errno / GetLastError value; 0 when the last open did not fail at the system level or none
   failed). Writes its message (strerror / FormatMessage text, UTF-8) into message[size]
   when message is not NULL and size > 0 ("" for 0). Any open counts: SDT_OpenPort and every
   command with a non-zero open_flag. Port numbers outside both ranges give 0. */
IDREADER_API int IDREADER_CALL idreader_open_error(int port, char* message, int size) IDREADER_NOEXCEPT;

/* Short English text for any result code or module status byte; never NULL, static storage. */
IDREADER_API const char* IDREADER_CALL idreader_result_text(int code) IDREADER_NOEXCEPT;

/* IDREADER_CLASS_* of a result code: did the library fail locally, or did the module answer?
   Values no function returns (negative, above 0xFF) are IDREADER_CLASS_LOCAL. */
IDREADER_API int IDREADER_CALL idreader_result_class(int code) IDREADER_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* IDREADER_H */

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
 *   9           SDT_ReadBaseMsgToFile: an output file cannot be created
 *   0x21 (33)   an argument was refused before any exchange
 * Any other value is the module's status byte passed through unchanged, for example
 * 0x9F card found, 0x80 find card failed, 0x41 read card failed. A value that is both a
 * library code and a possible module status is not told apart.
 *
 * open_flag, the last argument of every command: non-zero opens the port before this one
 * exchange and closes it afterwards; zero requires a port opened with SDT_OpenPort.
 *
 * Calls that concern one port, and all calls that concern USB readers, must not overlap.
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
IDREADER_API int IDREADER_CALL SDT_OpenPort(int port);

/*
 * Closes the port. Returns 0x90 for every port number up to 16 and every USB port number,
 * open or not; 1 for other numbers above 16.
 */
IDREADER_API int IDREADER_CALL SDT_ClosePort(int port);

/*
 * Asks the module for its status (request 00 03 11 FF). Returns the module's status byte
 * (0x90: ready; 0x60: self-test failed) or a library code 1, 2, 3, 4 or 6.
 */
IDREADER_API int IDREADER_CALL SDT_GetSAMStatus(int port, int open_flag);

#ifdef __cplusplus
}
#endif

#endif /* IDREADER_H */

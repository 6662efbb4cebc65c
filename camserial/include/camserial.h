#ifndef CAMSERIAL_H
#define CAMSERIAL_H

/* camserial: the serial number of the document camera. */

#if defined(_WIN32)
#define CAMSERIAL_CALL __cdecl
#elif defined(__i386__)
#define CAMSERIAL_CALL __attribute__((cdecl))
#else
#define CAMSERIAL_CALL
#endif

/* CAMSERIAL_BUILDING is defined while the library itself is built. */
#if defined(_WIN32)
#if defined(CAMSERIAL_BUILDING)
#define CAMSERIAL_API __declspec(dllexport)
#else
#define CAMSERIAL_API __declspec(dllimport)
#endif
#else
#define CAMSERIAL_API __attribute__((visibility("default")))
#endif

#define CAMSERIAL_SERIAL_LENGTH 20 /* characters of a serial number, at most */
#define CAMSERIAL_SERIAL_SIZE 21   /* a GetSN buffer that holds any serial, terminator included */

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Finds the camera among the video-input devices and reads its serial number (up to
 * CAMSERIAL_SERIAL_LENGTH characters) out of the camera's flash.
 *
 * out   the caller's buffer
 * size  its capacity in bytes, terminating zero included; at least 1
 *
 * Returns 1 when `out` holds the serial text, zero-terminated, cut to size - 1 characters
 *         and zero-filled to `size` (the text is empty when the camera answered nothing, or
 *         stopped answering during the read);
 *        -1 when no camera was found, `out` is NULL or `size` is below 1; `out` is untouched.
 *
 * When no video-input device exists, one of two fixed messages is printed to standard
 * output. May be called from several threads: calls run one after the other, each whole.
 */
CAMSERIAL_API int CAMSERIAL_CALL GetSN(char *out, int size);

/* ---- The kit's own additions (not part of the GetSN interface) ------------------------- */

#define CAMSERIAL_PATH_SIZE 512 /* camserial_camera.path, terminator included */

/* camserial_camera.verdict: what GetSN's discovery makes of a device. */
enum {
	CAMSERIAL_VERDICT_USED = 0,            /* accepted and bound: the camera GetSN reads */
	CAMSERIAL_VERDICT_NOT_USED = 1,        /* accepted, but an earlier camera is used */
	CAMSERIAL_VERDICT_PATH_UNREADABLE = 2, /* its device path cannot be read */
	CAMSERIAL_VERDICT_OTHER_VENDOR = 3,    /* its path names no accepted vendor code */
	CAMSERIAL_VERDICT_OTHER_PRODUCT = 4,   /* accepted vendor, other product code */
	CAMSERIAL_VERDICT_BIND_REFUSED = 5,    /* accepted, but it cannot be opened */
	CAMSERIAL_VERDICT_ACCESS_DENIED = 6    /* accepted, but this account may not open it */
};

typedef struct camserial_camera {
	int verdict;                    /* CAMSERIAL_VERDICT_* */
	int status;                     /* the system's status code (an HRESULT) behind the
	                                   PATH_UNREADABLE, BIND_REFUSED and ACCESS_DENIED
	                                   verdicts; 0 otherwise */
	char path[CAMSERIAL_PATH_SIZE]; /* the device path, zero-terminated, cut to
	                                   CAMSERIAL_PATH_SIZE - 1 bytes; empty when it cannot be
	                                   read */
} camserial_camera;

/*
 * Every video-input device GetSN's discovery sees, in the order it examines them, with its
 * verdict on each. The walk is GetSN's, carried on to the end of the list: the first accepted
 * camera is opened to prove it can be and closed again (later ones are judged, not opened).
 * Prints nothing; leaves the camera GetSN keeps as it was.
 *
 * Writes at most `capacity` entries and returns how many devices there are (may exceed
 * capacity; cameras NULL or capacity 0 or less just counts); -1 when the devices cannot be
 * listed at all. Calls run one after the other with GetSN's.
 */
CAMSERIAL_API int CAMSERIAL_CALL camserial_list_cameras(camserial_camera *cameras, int capacity);

/* Short English text of a CAMSERIAL_VERDICT_* value; never NULL, static storage. */
CAMSERIAL_API const char *CAMSERIAL_CALL camserial_verdict_text(int verdict);

#ifdef __cplusplus
}
#endif

#endif

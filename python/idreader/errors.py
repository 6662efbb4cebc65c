"""Result codes of the reader library and the exceptions they turn into.

Every SDT_* result that is not the call's success raises the ReaderError subclass of its
family. Each exception carries the code, its meaning, the export and the port; never the
arguments of the call, so no password reaches a message or a log.
"""

from __future__ import annotations

from typing import Optional, Tuple, Type

from . import _library

# The names of idreader.h without their IDREADER_ prefix; a test keeps the two the same.
# The library's own result codes:
SUCCESS = 0x90
PORT_ERROR = 1
NO_ANSWER = 2
EXCHANGE_ERROR = 3
SLOT_NOT_REGISTERED = 4
NO_BAUD_ANSWERED = 5
SLOT_DISABLED = 6
FILE_ERROR = 9
ARGUMENT_REFUSED = 0x21
# Status bytes of the reader's module, passed through unchanged:
STATUS_SUCCESS = 0x90
STATUS_EMPTY = 0x91
STATUS_CARD_FOUND = 0x9F
STATUS_MODULE_CHECKSUM_ERROR = 0x10
STATUS_MODULE_TIMEOUT = 0x11
STATUS_WRONG_COMMAND = 0x21
STATUS_BEYOND_AUTHORITY = 0x23
STATUS_CANNOT_ISSUE_OFFSITE = 0x26
STATUS_CARD_AUTH_FAILED = 0x31
STATUS_DEVICE_AUTH_FAILED = 0x32
STATUS_VERIFY_FAILED = 0x33
STATUS_FIND_NOT_DONE = 0x34
STATUS_UNKNOWN_CARD_TYPE = 0x40
STATUS_READ_FAILED = 0x41
STATUS_RANDOM_FAILED = 0x47
STATUS_WRITE_FAILED = 0x50
STATUS_SELF_TEST_FAILED = 0x60
STATUS_LOGIN_FAILED = 0x61
STATUS_PASSWORD_CHANGE_FAILED = 0x62
STATUS_UNLOCK_READ_FAILED = 0x63
STATUS_ADD_USER_FAILED = 0x64
STATUS_DELETE_USER_FAILED = 0x65
STATUS_NOT_AUTHORISED = 0x66
STATUS_ALREADY_LOGGED_IN = 0x67
STATUS_LIST_FAILED = 0x69
STATUS_NOT_NOW = 0x6F
STATUS_FIND_FAILED = 0x80
STATUS_SELECT_FAILED = 0x81

# idreader_result_class: who produced a result.
CLASS_SUCCESS = 0  # 0x90, 0x9F
CLASS_LOCAL = 1    # the library's own failure: the reader may not have answered
CLASS_MODULE = 2   # a status byte the reader's module answered


def result_text(code: int) -> str:
    """The meaning of a result code, from the library's table (idreader_result_text)."""
    return _library.idreader().idreader_result_text(code).decode("utf-8", "replace")


def result_class(code: int) -> int:
    """CLASS_SUCCESS, CLASS_LOCAL or CLASS_MODULE of a result code (idreader_result_class)."""
    from . import _library

    return int(_library.idreader().idreader_result_class(code))


class IdreaderError(Exception):
    """Base of every failure this package reports with a code."""

    def __init__(self, code: int, meaning: Optional[str] = None, detail: str = "") -> None:
        self.code = code
        self.meaning = meaning if meaning is not None else result_text(code)
        message = f"{self.meaning} (0x{code & 0xFF:02X})" if 0 <= code <= 0xFF else f"{self.meaning} ({code})"
        super().__init__(f"{detail}: {message}" if detail else message)


class ReaderError(IdreaderError):
    """An SDT_* call did not succeed.

    code      the result as the export returned it
    meaning   its text from the library's table
    function  the export's name, e.g. "SDT_SelectIDCard"
    port      the port number it was called with
    """

    def __init__(self, code: int, function: str = "", port: Optional[int] = None) -> None:
        self.function = function
        self.port = port
        where = function + (f" on port {port}" if port is not None else "")
        super().__init__(code, detail=where)


class PortError(ReaderError):
    """1, 4, 6: the port cannot be used (out of range, not open, cannot be opened, no usable
    reader recorded for the USB slot)."""


class LinkError(ReaderError):
    """2, 3: the exchange with the reader failed."""


class NoAnswerError(LinkError):
    """2: serial only, the reader did not answer in time (or not with a frame)."""


class CheckByteError(LinkError):
    """3: serial, the answer's check byte is wrong; USB, any failure of the exchange."""


class BaudRateError(ReaderError):
    """5: the reader answered at none of the rates tried."""


class FileWriteError(ReaderError):
    """9: an output file cannot be created or written."""


class ArgumentRefusedError(ReaderError):
    """0x21: the library refused an argument before any exchange, or the module refused
    the command."""


class CardError(ReaderError):
    """Module statuses about the card: find, select, read, write, authentication."""


class NoCardError(CardError):
    """0x80: no card on the reader."""


class UserError(ReaderError):
    """Module statuses about users and authority: 0x23 and 0x61 to 0x69."""


class ModuleError(ReaderError):
    """Any other status of the module (self-test failed, not authorised, not possible now,
    the module's own check-sum or receive failures, unknown values)."""


class CameraError(IdreaderError):
    """GetSN returned -1: no camera was found."""

    def __init__(self, code: int = -1) -> None:
        super().__init__(code, "no document camera was found", "GetSN")


_FAMILIES: Tuple[Tuple[Type[ReaderError], Tuple[int, ...]], ...] = (
    (PortError, (PORT_ERROR, SLOT_NOT_REGISTERED, SLOT_DISABLED)),
    (NoAnswerError, (NO_ANSWER,)),
    (CheckByteError, (EXCHANGE_ERROR,)),
    (BaudRateError, (NO_BAUD_ANSWERED,)),
    (FileWriteError, (FILE_ERROR,)),
    (ArgumentRefusedError, (ARGUMENT_REFUSED,)),
    (NoCardError, (STATUS_FIND_FAILED,)),
    (CardError, (STATUS_CARD_AUTH_FAILED, STATUS_DEVICE_AUTH_FAILED, STATUS_VERIFY_FAILED,
                 STATUS_FIND_NOT_DONE, STATUS_UNKNOWN_CARD_TYPE, STATUS_READ_FAILED,
                 STATUS_RANDOM_FAILED, STATUS_WRITE_FAILED, STATUS_SELECT_FAILED, STATUS_EMPTY)),
    (UserError, (STATUS_BEYOND_AUTHORITY, STATUS_LOGIN_FAILED, STATUS_PASSWORD_CHANGE_FAILED,
                 STATUS_UNLOCK_READ_FAILED, STATUS_ADD_USER_FAILED, STATUS_DELETE_USER_FAILED,
                 STATUS_ALREADY_LOGGED_IN, STATUS_LIST_FAILED)),
)


def error_class(code: int) -> Type[ReaderError]:
    """The exception class of a result code's family."""
    for cls, codes in _FAMILIES:
        if code in codes:
            return cls
    return ModuleError


def raise_for(code: int, function: str, port: Optional[int], success: int = SUCCESS) -> None:
    """Raises the family's exception unless code is the call's success."""
    if code != success:
        raise error_class(code)(code, function, port)

"""The reader on one port, with a method for every family of the reader library's exports."""

from __future__ import annotations

import ctypes
import os
import struct
from dataclasses import dataclass
from datetime import datetime
from typing import Dict, List, Optional, Tuple, Union

from . import _library
from .card import PHOTO_BLOCK_SIZE, TEXT_BLOCK_SIZE, Card, decode_card
from .errors import STATUS_CARD_FOUND, STATUS_EMPTY, SUCCESS, raise_for

Port = Union[int, str]
Secret = Union[str, bytes, bytearray]
Text = Union[str, bytes]

# The buffer sizes and fixed lengths of idreader.h, without their IDREADER_ prefix; a test
# keeps the two the same.
SAM_ID_SIZE = 16
SAM_ID_TEXT_SIZE = 45
FIND_DATA_SIZE = 4
SELECT_DATA_SIZE = 8
IINSNDN_SIZE = 28
IINSNDN_CHARS = 56
APP_MESSAGE_SIZE = 3067
APP_MESSAGE_MAX_WRITE = 3062
CLOCK_CHARS = 12
CLOCK_TEXT_SIZE = 13
USER_FIELD_SIZE = 16
UNLOCK_PASSWORD_DIGITS = 32
USER_LIST_MAX_NAMES = 255
USER_LIST_SIZE = 4 + USER_FIELD_SIZE * USER_LIST_MAX_NAMES
UNLOCK_INFO_SIZE = 18
UNLOCK_TEXT_SIZE = 37
PORT_COUNT = 16
DEVICE_SIZE = 256
MESSAGE_SIZE = 256
MAX_READERS = 32
MAX_ANSWER_DATA = APP_MESSAGE_SIZE
MAX_APP_MESSAGE = APP_MESSAGE_MAX_WRITE
BAUD_RATES = (115200, 57600, 38400, 19200, 9600)
USB_PORTS = range(1001, 1017)
COM_PORTS = range(1, 17)
CLOCK_FORM = "%y%m%d%H%M%S"
KEEP_OPEN = 0   # open_flag: the port was opened with SDT_OpenPort and stays open
OPEN_EACH = 1   # open_flag: open the port for this one exchange, close it afterwards

# Ports held open by Reader objects of this process, with how many hold each. A call with
# the open flag set on an open port would close it behind its holder's back.
_open_count: Dict[int, int] = {}


def parse_port(port: Port) -> int:
    """A port number: 1 to 16, 1001 to 1016, their digits, "COM1" to "COM16" or "USB1" to "USB16"."""
    if isinstance(port, bool) or not isinstance(port, (int, str)):
        raise TypeError(f"a reader port is an int or a str such as 'COM3', not {type(port).__name__}")
    number: Optional[int] = None
    if isinstance(port, int):
        number = port
    else:
        text = port.strip()
        kind = text[:3].upper()
        digits = text[3:] if kind in ("COM", "USB") else text
        if digits.isascii() and digits.isdigit() and len(digits) <= 4:
            number = int(digits)
            if kind in ("COM", "USB") and number not in COM_PORTS:
                number = None
            elif kind == "USB":
                number += 1000
    if number is None or (number not in COM_PORTS and number not in USB_PORTS):
        raise ValueError(f"not a reader port: {port!r} (use COM1 to COM16, USB1 to USB16, 1 to 16 or 1001 to 1016)")
    return number


def _text_arg(value: Text, what: str) -> bytes:
    if isinstance(value, str):
        data = value.encode("utf-8")
    elif isinstance(value, (bytes, bytearray)):
        data = bytes(value)
    else:
        raise TypeError(f"{what} is a str or bytes, not {type(value).__name__}")
    if b"\0" in data:
        raise ValueError(f"{what} holds a zero character")
    return data


def _secret_buffer(value: Secret, what: str) -> ctypes.Array:  # type: ignore[type-arg]
    """A zero-terminated copy of a secret in memory of our own, to be wiped after the call.

    A bytearray is copied straight into it; a str must be encoded first, and Python offers
    no way to wipe that intermediate copy or the str itself.
    """
    if isinstance(value, str):
        view: Union[bytes, bytearray] = value.encode("utf-8")
    elif isinstance(value, (bytes, bytearray)):
        view = value
    else:
        raise TypeError(f"{what} is a str, bytes or bytearray, not {type(value).__name__}")
    if b"\0" in view:
        raise ValueError(f"{what} holds a zero character")
    buffer = ctypes.create_string_buffer(len(view) + 1)
    if view:
        source = (ctypes.c_char * len(view)).from_buffer(view) if isinstance(view, bytearray) else view
        ctypes.memmove(buffer, source, len(view))
        del source
    return buffer


def _wipe(*buffers: ctypes.Array) -> None:  # type: ignore[type-arg]
    for buffer in buffers:
        ctypes.memset(buffer, 0, ctypes.sizeof(buffer))


def _data_arg(data: Union[bytes, bytearray, memoryview]) -> Tuple[ctypes.Array, int]:  # type: ignore[type-arg]
    if not isinstance(data, (bytes, bytearray, memoryview)):
        raise TypeError(f"app-message data is bytes, not {type(data).__name__}")
    raw = bytes(data)
    if len(raw) > MAX_APP_MESSAGE:
        raise ValueError(f"an app message holds at most {MAX_APP_MESSAGE} bytes, not {len(raw)}")
    return (ctypes.c_ubyte * max(len(raw), 1)).from_buffer_copy(raw or b"\0"), len(raw)


class Reader:
    """An identity-card reader on one port.

    Reader("COM3"), Reader(3) and Reader(1001) name a reader; nothing is opened yet. Used as
    a context manager the port is opened on entry and closed on exit, whatever ends the
    block, and every call inside runs on the open port. Outside a with block (or without
    open()) each call opens the port for its one exchange and closes it again.

    Every method raises the ReaderError subclass of the result's family unless the call
    succeeded (errors.py). Passwords are handed to the library and then wiped from the
    buffers this class made; they are never stored or put in a message.
    """

    def __init__(self, port: Port) -> None:
        self._port = parse_port(port)
        self._holding = False

    @property
    def port(self) -> int:
        """The port number: 1 to 16 (COM1 to COM16) or 1001 to 1016 (USB slots)."""
        return self._port

    @property
    def is_open(self) -> bool:
        """True while this object holds the port open."""
        return self._holding

    def __repr__(self) -> str:
        state = "open" if self._holding else "closed"
        return f"Reader({self._port}, {state})"

    def __enter__(self) -> "Reader":
        self.open()
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def open(self) -> None:
        """Opens the port for a series of calls (SDT_OpenPort)."""
        if self._holding:
            return
        with _library.call_lock:
            code = _library.idreader().SDT_OpenPort(self._port)
            raise_for(code, "SDT_OpenPort", self._port)
            _open_count[self._port] = _open_count.get(self._port, 0) + 1
            self._holding = True

    def close(self) -> None:
        """Closes the port (SDT_ClosePort) once no other Reader of this process holds it."""
        if not self._holding:
            return
        with _library.call_lock:
            self._holding = False
            left = _open_count.get(self._port, 1) - 1
            if left > 0:
                _open_count[self._port] = left
                return
            _open_count.pop(self._port, None)
            _library.idreader().SDT_ClosePort(self._port)

    def _call(self, function: str, *args: object, success: int = SUCCESS, allow: Tuple[int, ...] = ()) -> int:
        """Runs one command export with this port first and the open flag last."""
        with _library.call_lock:
            flag = KEEP_OPEN if self._port in _open_count else OPEN_EACH
            code = int(getattr(_library.idreader(), function)(self._port, *args, flag))
        if code not in allow:
            raise_for(code, function, self._port, success)
        return code

    # ---- Module and card -----------------------------------------------------------------

    def status(self) -> None:
        """Checks that the module is ready (SDT_GetSAMStatus)."""
        self._call("SDT_GetSAMStatus")

    def reset(self) -> None:
        """Resets the module (SDT_ResetSAM)."""
        self._call("SDT_ResetSAM")

    def set_max_rf_byte(self, value: int) -> None:
        """Sets the module's maximum RF byte count, 0 to 255 (SDT_SetMaxRFByte)."""
        if isinstance(value, bool) or not isinstance(value, int):
            raise TypeError(f"the RF byte count is an int, not {type(value).__name__}")
        if not 0 <= value <= 0xFF:
            raise ValueError(f"the RF byte count is 0 to 255, not {value}")
        self._call("SDT_SetMaxRFByte", value)

    def sam_id(self) -> bytes:
        """The module's 16-byte identity (SDT_GetSAMID)."""
        out = (ctypes.c_ubyte * SAM_ID_SIZE)()
        self._call("SDT_GetSAMID", out)
        return bytes(out)

    def sam_id_text(self) -> str:
        """The module's identity as five decimal numbers joined by hyphens (SDT_GetSAMIDToStr)."""
        out = ctypes.create_string_buffer(45)
        self._call("SDT_GetSAMIDToStr", out)
        return out.value.decode("ascii")

    def find_card(self) -> bytes:
        """Looks for a card; its 4 bytes of find data (SDT_StartFindIDCard, success 0x9F).

        Raises NoCardError when no card lies on the reader."""
        out = (ctypes.c_ubyte * 4)()
        self._call("SDT_StartFindIDCard", out, success=STATUS_CARD_FOUND)
        return bytes(out)

    def select_card(self) -> bytes:
        """Selects the card found; its 8 bytes of select data (SDT_SelectIDCard)."""
        out = (ctypes.c_ubyte * 8)()
        self._call("SDT_SelectIDCard", out)
        return bytes(out)

    def read_base_msg(self) -> Tuple[bytes, bytes]:
        """The selected card's text block and photo block (SDT_ReadBaseMsg)."""
        text = (ctypes.c_ubyte * TEXT_BLOCK_SIZE)()
        photo = (ctypes.c_ubyte * PHOTO_BLOCK_SIZE)()
        text_length, photo_length = ctypes.c_uint(0), ctypes.c_uint(0)
        self._call("SDT_ReadBaseMsg", text, ctypes.byref(text_length), photo, ctypes.byref(photo_length))
        return bytes(text)[: text_length.value], bytes(photo)[: photo_length.value]

    def read_base_msg_to_file(self, text_path: Union[str, "os.PathLike[str]"],
                              photo_path: Union[str, "os.PathLike[str]"]) -> Tuple[int, int]:
        """Writes the selected card's text and photo blocks into two files
        (SDT_ReadBaseMsgToFile); the byte counts written."""
        paths = []
        for path in (text_path, photo_path):
            if not isinstance(path, (str, os.PathLike)):
                raise TypeError(f"a path is a str or os.PathLike, not {type(path).__name__}")
            paths.append(_text_arg(os.fsencode(path), "a path"))
        text_length, photo_length = ctypes.c_uint(0), ctypes.c_uint(0)
        self._call("SDT_ReadBaseMsgToFile", paths[0], ctypes.byref(text_length), paths[1], ctypes.byref(photo_length))
        return text_length.value, photo_length.value

    def read_card(self) -> Card:
        """Finds, selects and reads the card on the reader; decoded when libidcard is found."""
        self.find_card()
        self.select_card()
        text, photo = self.read_base_msg()
        return decode_card(text, photo)

    def read_iinsndn(self) -> bytes:
        """The card's 28-byte IINSNDN block (SDT_ReadIINSNDN)."""
        out = (ctypes.c_ubyte * IINSNDN_SIZE)()
        self._call("SDT_ReadIINSNDN", out)
        return bytes(out)

    def read_iinsndn_hex(self) -> str:
        """The card's IINSNDN block as 56 upper-case hexadecimal digits (SDT_ReadIINSNDNToASCII)."""
        out = ctypes.create_string_buffer(2 * IINSNDN_SIZE + 1)
        self._call("SDT_ReadIINSNDNToASCII", out)
        return out.raw[: 2 * IINSNDN_SIZE].decode("ascii")

    # ---- App messages and clock ----------------------------------------------------------

    def _read_app(self, function: str) -> bytes:
        out = (ctypes.c_ubyte * MAX_ANSWER_DATA)()
        length = ctypes.c_uint(0)
        code = self._call(function, out, ctypes.byref(length), allow=(STATUS_EMPTY,))
        return b"" if code == STATUS_EMPTY else bytes(out)[: length.value]

    def read_new_app_msg(self) -> bytes:
        """The card's app messages not read before (SDT_ReadNewAppMsg); b"" when there are none."""
        return self._read_app("SDT_ReadNewAppMsg")

    def read_all_app_msg(self) -> bytes:
        """All of the card's app messages (SDT_ReadAllAppMsg); b"" when there are none."""
        return self._read_app("SDT_ReadAllAppMsg")

    def write_app_msg(self, data: Union[bytes, bytearray, memoryview]) -> bytes:
        """First step of writing an app message, at most 3062 bytes (SDT_WriteAppMsg); the
        module's answer, which write_app_msg_ok usually sends back."""
        buffer, count = _data_arg(data)
        answer = (ctypes.c_ubyte * MAX_ANSWER_DATA)()
        answer_length = ctypes.c_uint(0)
        self._call("SDT_WriteAppMsg", buffer, count, answer, ctypes.byref(answer_length))
        return bytes(answer)[: answer_length.value]

    def write_app_msg_ok(self, data: Union[bytes, bytearray, memoryview]) -> None:
        """Second step of writing an app message (SDT_WriteAppMsgOK)."""
        buffer, count = _data_arg(data)
        self._call("SDT_WriteAppMsgOK", buffer, count)

    def cancel_write_app_msg(self) -> None:
        """Cancels an app-message write begun with write_app_msg (SDT_CancelWriteAppMsg)."""
        self._call("SDT_CancelWriteAppMsg")

    def usable_app_msg(self, size: int = 4) -> bytes:
        """The first size bytes of the usable app-message room as the module reports it
        (SDT_UsableAppMsg; the library hands back no count, modules answer 4 bytes)."""
        out = (ctypes.c_ubyte * MAX_ANSWER_DATA)()
        self._call("SDT_UsableAppMsg", out)
        return bytes(out)[: max(0, min(size, MAX_ANSWER_DATA))]

    def read_app_no(self, size: int = 4) -> bytes:
        """The first size bytes of the module's app number (SDT_ReadAppNo; no count is
        handed back, modules answer 4 bytes)."""
        out = (ctypes.c_ubyte * MAX_ANSWER_DATA)()
        self._call("SDT_ReadAppNo", out)
        return bytes(out)[: max(0, min(size, MAX_ANSWER_DATA))]

    def clock_text(self) -> str:
        """The module's clock as its 12 characters (SDT_GetCurrTime)."""
        out = ctypes.create_string_buffer(13)
        self._call("SDT_GetCurrTime", out)
        return out.value.decode("latin-1")

    def clock(self) -> datetime:
        """The module's clock read as YYMMDDhhmmss (SDT_GetCurrTime).

        Raises ValueError when the module's text is not of that form."""
        text = self.clock_text()
        try:
            return datetime.strptime(text, CLOCK_FORM)
        except ValueError:
            raise ValueError(f"the module's clock {text!r} is not of the form YYMMDDhhmmss") from None

    def set_clock(self, when: Union[datetime, str]) -> None:
        """Sets the module's clock from a datetime (as YYMMDDhhmmss, years 2000 to 2099) or
        from its 12 characters as they are (SDT_SetCurrTime)."""
        if isinstance(when, datetime):
            if not 2000 <= when.year <= 2099:
                raise ValueError(f"the module's clock holds years 2000 to 2099, not {when.year}")
            text = when.strftime(CLOCK_FORM)
        elif isinstance(when, str):
            text = when
        else:
            raise TypeError(f"the clock is a datetime or a str, not {type(when).__name__}")
        data = _text_arg(text, "the clock text")
        if len(data) != 12:
            raise ValueError(f"the clock text has exactly 12 characters, not {len(data)}")
        self._call("SDT_SetCurrTime", data)

    # ---- Module users --------------------------------------------------------------------
    # Names and passwords travel as 16-byte fields; the library cuts longer texts to 16 bytes.

    def _user_call(self, function: str, user: Text, secret: Optional[Secret], what: str) -> None:
        name = _text_arg(user, "the user name")
        if secret is None:
            self._call(function, name)
            return
        buffer = _secret_buffer(secret, what)
        try:
            self._call(function, name, buffer)
        finally:
            _wipe(buffer)

    def login(self, user: Text, password: Secret) -> None:
        """Logs a user in (SDT_SAMLogin). The unlock user's password is 32 hexadecimal digits."""
        self._user_call("SDT_SAMLogin", user, password, "the password")

    def logout(self) -> None:
        """Logs the current user out (SDT_SAMLogout)."""
        self._call("SDT_SAMLogout")

    def change_own_password(self, current: Secret, new: Secret) -> None:
        """Changes the logged-in user's password (SDT_ChangeOwnPwd)."""
        first = _secret_buffer(current, "the current password")
        try:
            second = _secret_buffer(new, "the new password")
            try:
                self._call("SDT_ChangeOwnPwd", first, second)
            finally:
                _wipe(second)
        finally:
            _wipe(first)

    def change_other_password(self, user: Text, password: Secret) -> None:
        """Sets another user's password (SDT_ChangeOtherPwd); needs user management begun."""
        self._user_call("SDT_ChangeOtherPwd", user, password, "the password")

    def add_user(self, user: Text, password: Secret) -> None:
        """Adds a user (SDT_AddSAMUser); needs user management begun."""
        self._user_call("SDT_AddSAMUser", user, password, "the password")

    def delete_user(self, user: Text) -> None:
        """Deletes a user (SDT_DeleteSAMUser); needs user management begun."""
        self._user_call("SDT_DeleteSAMUser", user, None, "")

    def list_users(self) -> List[str]:
        """The module's user names (SDT_ListUser); needs a logged-in user."""
        out = (ctypes.c_ubyte * USER_LIST_SIZE)()
        self._call("SDT_ListUser", out)
        raw = bytes(out)
        (count,) = struct.unpack_from("=I", raw)
        names = []
        for i in range(min(count, 255)):
            field = raw[4 + 16 * i: 20 + 16 * i]
            names.append(field.split(b"\0", 1)[0].decode("utf-8", errors="replace"))
        return names

    def begin_user_management(self) -> None:
        """Begins user management in the module (SDT_PowerManagerBegin)."""
        self._call("SDT_PowerManagerBegin")

    def confirm_user_management(self) -> None:
        """Confirms user management in the module (SDT_UserManagerOK)."""
        self._call("SDT_UserManagerOK")

    def unlock_info(self) -> bytes:
        """The module's 18 bytes of unlock information (SDT_GetUnlockMsg)."""
        out = (ctypes.c_ubyte * UNLOCK_INFO_SIZE)()
        self._call("SDT_GetUnlockMsg", out)
        return bytes(out)

    def unlock_info_text(self) -> str:
        """The unlock information as 36 lower-case hexadecimal digits (SDT_GetUnlockMsgToStr)."""
        out = ctypes.create_string_buffer(2 * UNLOCK_INFO_SIZE + 1)
        self._call("SDT_GetUnlockMsgToStr", out)
        return out.value.decode("ascii")

    # ---- Serial line speed ---------------------------------------------------------------
    # These exports open and close the port themselves; a port this process holds open is
    # closed around them and opened again afterwards (at the new rate).

    def _line_call(self, function: str, *args: object) -> int:
        with _library.call_lock:
            library = _library.idreader()
            held = self._port in _open_count
            if held:
                library.SDT_ClosePort(self._port)
            try:
                return int(getattr(library, function)(self._port, *args))
            finally:
                if held:
                    library.SDT_OpenPort(self._port)

    def find_baud(self) -> int:
        """The rate at which the reader on this serial port answers (SDT_GetCOMBaud)."""
        rate = ctypes.c_uint(0)
        raise_for(self._line_call("SDT_GetCOMBaud", ctypes.byref(rate)), "SDT_GetCOMBaud", self._port)
        return rate.value

    def set_baud(self, new_rate: int, current_rate: Optional[int] = None) -> None:
        """Switches the reader on this serial port to new_rate (SDT_SetCOMBaud), talking to it
        at current_rate (found with find_baud when not given)."""
        for rate in (new_rate, current_rate):
            if rate is not None and (isinstance(rate, bool) or not isinstance(rate, int)):
                raise TypeError(f"a baud rate is an int, not {type(rate).__name__}")
        if new_rate not in BAUD_RATES:
            raise ValueError(f"the reader runs at {', '.join(map(str, BAUD_RATES))}, not {new_rate}")
        if current_rate is None:
            current_rate = self.find_baud()
        if not 0 <= current_rate <= 0xFFFFFFFF:
            raise ValueError(f"not a baud rate: {current_rate}")
        raise_for(self._line_call("SDT_SetCOMBaud", current_rate, new_rate), "SDT_SetCOMBaud", self._port)


@dataclass(frozen=True)
class ReaderInfo:
    """A USB reader slot that has a reader: its port, slot, the device behind it and its module
    identity (None when the module did not tell it; result is then the failing code)."""

    port: int
    slot: int
    sam_id: Optional[bytes]
    result: int
    device: str = ""


def list_readers() -> List[ReaderInfo]:
    """The USB readers the library lists now (idreader_list_readers) that are bound to a slot,
    each asked for its module identity."""
    library = _library.idreader()
    readers = (_library.ReaderEntry * MAX_READERS)()
    with _library.call_lock:
        count = int(library.idreader_list_readers(readers, len(readers)))
    found: List[ReaderInfo] = []
    for entry in readers[: min(count, len(readers))]:
        if entry.kind != _library.READER_USB or entry.port == 0:
            continue
        out = (ctypes.c_ubyte * SAM_ID_SIZE)()
        with _library.call_lock:
            flag = KEEP_OPEN if entry.port in _open_count else OPEN_EACH
            code = int(library.SDT_GetSAMID(entry.port, out, flag))
        found.append(ReaderInfo(entry.port, entry.port - 1000, bytes(out) if code == SUCCESS else None, code,
                                entry.device.decode("utf-8", "replace")))
    return found

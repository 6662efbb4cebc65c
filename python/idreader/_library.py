"""Finding and loading the kit's shared libraries, and the C declarations of their exports.

A library is looked for, in this order:
  1. the file named by its environment variable (IDREADER_LIB, CAMSERIAL_LIB, IDCARD_LIB);
     when it is set, nothing else is tried;
  2. the library directory of the prefix this package was installed into by cmake --install;
  3. the system loader (its file name with the ABI version, then ctypes.util.find_library).

The reader library reads its settings and lists the USB readers once, when it is loaded, so
it is loaded on first use, not at import: set IDREADER_CONFIG and the virtual-device
variables before the first call.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
import threading
from ctypes import POINTER, c_char_p, c_int, c_long, c_size_t, c_ubyte, c_uint, c_void_p
from pathlib import Path
from typing import Callable, Dict, List, Optional, Sequence, Tuple

try:  # written by cmake --install; absent in the source tree and in a pip install
    from . import _installed  # type: ignore[attr-defined]

    _LIBDIR_FROM_PACKAGE: Optional[str] = _installed.LIBDIR_FROM_PACKAGE
except ImportError:
    _LIBDIR_FROM_PACKAGE = None


class LibraryNotFoundError(OSError):
    """A kit library could not be loaded; the message names every place that was tried."""

    def __init__(self, name: str, tried: Sequence[Tuple[str, str]]) -> None:
        self.library = name
        self.tried = list(tried)
        lines = [f"cannot load lib{name}; tried:"]
        lines += [f"  {where}: {why}" for where, why in self.tried]
        super().__init__("\n".join(lines))


def _file_names(name: str) -> List[str]:
    if sys.platform == "win32":
        return [f"{name}.dll", f"lib{name}.dll"]
    if sys.platform == "darwin":
        return [f"lib{name}.1.dylib", f"lib{name}.dylib"]
    return [f"lib{name}.so.1", f"lib{name}.so"]


STDCALL = "stdcall"
CDECL = "cdecl"


def _platform_facts() -> Tuple[str, int]:
    """The system and the width of a pointer in bits, as this interpreter sees them."""
    return sys.platform, ctypes.sizeof(ctypes.c_void_p) * 8


def calling_convention(name: str, platform: str, pointer_bits: int) -> str:
    """The convention lib<name>'s exports are called with on a platform.

    Only 32-bit Windows has two: there the reader library's exports (the SDT_* interface and
    the kit's idreader_* additions alike) pop their own arguments, while camserial's GetSN
    and idcard's exports leave that to the caller. Calling through the wrong one corrupts the
    stack on every call.
    """
    if name == "idreader" and platform == "win32" and pointer_bits == 32:
        return STDCALL
    return CDECL


def _loader(convention: str) -> Callable[[str], ctypes.CDLL]:
    if convention == STDCALL:
        return ctypes.WinDLL  # type: ignore[attr-defined,no-any-return]
    return ctypes.CDLL


def load(name: str, variable: str) -> ctypes.CDLL:
    """Loads lib<name> as the module docstring says, or raises LibraryNotFoundError."""
    open_library = _loader(calling_convention(name, *_platform_facts()))
    tried: List[Tuple[str, str]] = []

    def attempt(path: str, where: str) -> Optional[ctypes.CDLL]:
        try:
            return open_library(path)
        except OSError as error:
            tried.append((f"{where} {path}", str(error) or "not loadable"))
            return None

    named = os.environ.get(variable)
    if named:
        library = attempt(named, f"${variable}")
        if library is None:
            raise LibraryNotFoundError(name, tried)
        return library
    tried.append((f"${variable}", "not set"))

    if _LIBDIR_FROM_PACKAGE is not None:
        libdir = (Path(__file__).resolve().parent / _LIBDIR_FROM_PACKAGE).resolve()
        for file_name in _file_names(name):
            candidate = libdir / file_name
            if candidate.exists():
                library = attempt(str(candidate), "installed")
                if library is not None:
                    return library
            else:
                tried.append((f"installed {candidate}", "no such file"))
    else:
        tried.append(("installed library folder", "none: this package was not installed by cmake --install"))

    for file_name in _file_names(name):
        library = attempt(file_name, "system loader")
        if library is not None:
            return library
    found = ctypes.util.find_library(name)
    if found:
        library = attempt(found, "find_library")
        if library is not None:
            return library
    else:
        tried.append((f"find_library('{name}')", "nothing found"))
    raise LibraryNotFoundError(name, tried)


_u8p = POINTER(c_ubyte)
_u32p = POINTER(c_uint)

READER_SERIAL = 1  # idreader_reader.kind
READER_USB = 2


class ReaderEntry(ctypes.Structure):
    """idreader_reader: one reader idreader_list_readers gives."""

    _fields_ = [("port", c_int), ("kind", c_int), ("binding", c_int), ("device", ctypes.c_char * 256)]


# Every export of idreader.h, in the header's order: (restype, argtypes).
IDREADER_EXPORTS: Dict[str, Tuple[type, Tuple[type, ...]]] = {
    "SDT_OpenPort": (c_int, (c_int,)),
    "SDT_ClosePort": (c_int, (c_int,)),
    "SDT_GetSAMStatus": (c_int, (c_int, c_int)),
    "SDT_ResetSAM": (c_int, (c_int, c_int)),
    "SDT_SetMaxRFByte": (c_int, (c_int, c_int, c_int)),
    "SDT_GetSAMID": (c_int, (c_int, _u8p, c_int)),
    "SDT_GetSAMIDToStr": (c_int, (c_int, c_char_p, c_int)),
    "SDT_StartFindIDCard": (c_int, (c_int, _u8p, c_int)),
    "SDT_SelectIDCard": (c_int, (c_int, _u8p, c_int)),
    "SDT_ReadBaseMsg": (c_int, (c_int, _u8p, _u32p, _u8p, _u32p, c_int)),
    "SDT_ReadBaseMsgToFile": (c_int, (c_int, c_char_p, _u32p, c_char_p, _u32p, c_int)),
    "SDT_ReadIINSNDN": (c_int, (c_int, _u8p, c_int)),
    "SDT_ReadIINSNDNToASCII": (c_int, (c_int, c_char_p, c_int)),
    "SDT_ReadNewAppMsg": (c_int, (c_int, _u8p, _u32p, c_int)),
    "SDT_ReadAllAppMsg": (c_int, (c_int, _u8p, _u32p, c_int)),
    "SDT_WriteAppMsg": (c_int, (c_int, _u8p, c_uint, _u8p, _u32p, c_int)),
    "SDT_WriteAppMsgOK": (c_int, (c_int, _u8p, c_uint, c_int)),
    "SDT_CancelWriteAppMsg": (c_int, (c_int, c_int)),
    "SDT_UsableAppMsg": (c_int, (c_int, _u8p, c_int)),
    "SDT_ReadAppNo": (c_int, (c_int, _u8p, c_int)),
    "SDT_GetCurrTime": (c_int, (c_int, c_char_p, c_int)),
    "SDT_SetCurrTime": (c_int, (c_int, c_char_p, c_int)),
    "SDT_SAMLogin": (c_int, (c_int, c_char_p, c_char_p, c_int)),
    "SDT_SAMLogout": (c_int, (c_int, c_int)),
    "SDT_ChangeOwnPwd": (c_int, (c_int, c_char_p, c_char_p, c_int)),
    "SDT_ChangeOtherPwd": (c_int, (c_int, c_char_p, c_char_p, c_int)),
    "SDT_AddSAMUser": (c_int, (c_int, c_char_p, c_char_p, c_int)),
    "SDT_DeleteSAMUser": (c_int, (c_int, c_char_p, c_int)),
    "SDT_ListUser": (c_int, (c_int, _u8p, c_int)),
    "SDT_PowerManagerBegin": (c_int, (c_int, c_int)),
    "SDT_UserManagerOK": (c_int, (c_int, c_int)),
    "SDT_GetUnlockMsg": (c_int, (c_int, _u8p, c_int)),
    "SDT_GetUnlockMsgToStr": (c_int, (c_int, c_char_p, c_int)),
    "SDT_GetCOMBaud": (c_int, (c_int, _u32p)),
    "SDT_SetCOMBaud": (c_int, (c_int, c_uint, c_uint)),
    "idreader_list_readers": (c_int, (POINTER(ReaderEntry), c_int)),
    "idreader_open_error": (c_int, (c_int, c_char_p, c_int)),
    "idreader_result_text": (c_char_p, (c_int,)),
    "idreader_result_class": (c_int, (c_int,)),
}

CAMSERIAL_EXPORTS: Dict[str, Tuple[type, Tuple[type, ...]]] = {
    "GetSN": (c_int, (c_char_p, c_int)),
}

IDCARD_EXPORTS: Dict[str, Tuple[type, Tuple[type, ...]]] = {
    "idcard_decode": (c_int, (c_char_p, c_size_t, c_void_p)),
    "idcard_to_json": (c_long, (c_void_p, c_char_p, c_size_t)),
}


def _declare(library: ctypes.CDLL, exports: Dict[str, Tuple[type, Tuple[type, ...]]]) -> ctypes.CDLL:
    for name, (restype, argtypes) in exports.items():
        function = getattr(library, name)
        function.restype = restype
        function.argtypes = list(argtypes)
    return library


_lock = threading.Lock()
_loaded: Dict[str, ctypes.CDLL] = {}

# The reader library lets no two calls on one port, nor any two on USB readers, overlap;
# ctypes lets go of the GIL during a call, so every reader call holds this lock.
call_lock = threading.RLock()


def _get(name: str, variable: str, exports: Dict[str, Tuple[type, Tuple[type, ...]]]) -> ctypes.CDLL:
    with _lock:
        library = _loaded.get(name)
        if library is None:
            library = _declare(load(name, variable), exports)
            _loaded[name] = library
        return library


def idreader() -> ctypes.CDLL:
    """libidreader with every SDT_* and idreader_* export declared; loaded on the first call."""
    return _get("idreader", "IDREADER_LIB", IDREADER_EXPORTS)


def camserial() -> ctypes.CDLL:
    """libcamserial with GetSN declared; loaded on the first call."""
    return _get("camserial", "CAMSERIAL_LIB", CAMSERIAL_EXPORTS)


def idcard() -> ctypes.CDLL:
    """libidcard with its decoding exports declared; loaded on the first call."""
    return _get("idcard", "IDCARD_LIB", IDCARD_EXPORTS)

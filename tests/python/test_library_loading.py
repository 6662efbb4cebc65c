"""The calling convention each kit library is loaded with, for every platform, on any host.

Only 32-bit Windows has two conventions; the facts of the platform are injected, so the
choice is checked here on Linux as it would be made there.
"""

from __future__ import annotations

import ctypes
from typing import List, Tuple

import pytest

from idreader import _library

PLATFORMS = [("win32", 32), ("win32", 64), ("linux", 64), ("linux", 32), ("darwin", 64)]


@pytest.mark.parametrize("platform,bits", PLATFORMS)
@pytest.mark.parametrize("name", ["idreader", "camserial", "idcard"])
def test_convention_per_library_and_platform(name: str, platform: str, bits: int) -> None:
    stdcall = name == "idreader" and (platform, bits) == ("win32", 32)
    expected = _library.STDCALL if stdcall else _library.CDECL
    assert _library.calling_convention(name, platform, bits) == expected


@pytest.mark.parametrize("platform,bits", PLATFORMS)
def test_each_library_is_opened_with_its_convention(monkeypatch: pytest.MonkeyPatch, platform: str,
                                                    bits: int) -> None:
    opened: List[Tuple[str, str]] = []

    def opener(kind: str):  # type: ignore[no-untyped-def]
        return lambda path: opened.append((kind, path)) or object()

    monkeypatch.setattr(_library, "_platform_facts", lambda: (platform, bits))
    monkeypatch.setattr(ctypes, "WinDLL", opener("WinDLL"), raising=False)
    monkeypatch.setattr(ctypes, "CDLL", opener("CDLL"))
    for name, variable in (("idreader", "IDREADER_LIB"), ("camserial", "CAMSERIAL_LIB"), ("idcard", "IDCARD_LIB")):
        monkeypatch.setenv(variable, f"/nowhere/{name}.dll")
        _library.load(name, variable)
    stdcall = (platform, bits) == ("win32", 32)
    assert opened == [("WinDLL" if stdcall else "CDLL", "/nowhere/idreader.dll"),
                      ("CDLL", "/nowhere/camserial.dll"), ("CDLL", "/nowhere/idcard.dll")]


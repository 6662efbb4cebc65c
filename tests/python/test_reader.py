"""The Reader against simulated readers: every family once, the errors, the context manager."""

from __future__ import annotations

import ctypes
import re
import time
from datetime import date, datetime
from pathlib import Path

import pytest

import idreader
from idreader import _library, errors, reader as reader_module

from conftest import SAM_ID_A, SAM_ID_B, SOURCE_DIR

SAMPLE_NAME = "ORVIK TESTER"
SAMPLE_NUMBER = "110101199001010015"


@pytest.mark.parametrize("port", ["COM1", 1001])
def test_whole_card_read(port, idcard_built: bool, tmp_path: Path) -> None:
    with idreader.Reader(port) as reader:
        card = reader.read_card()
        assert (len(card.text), len(card.photo)) == (256, 1024)
        assert card.photo.startswith(b"WLf")
        assert card.raw_text.startswith(SAMPLE_NAME)
        assert SAMPLE_NUMBER in card.raw_text
        if idcard_built:
            assert card.decoded, card.decode_note
            assert (card.layout, card.name, card.id_number) == ("resident", SAMPLE_NAME, SAMPLE_NUMBER)
            assert card.birth_date == date(1990, 1, 1)
            assert (card.valid_from, card.valid_until) == (date(2020, 1, 1), date(2030, 1, 1))
            assert card.fields["sex"].code == "1"
        else:
            assert not card.decoded and card.name is None

        lengths = reader.read_base_msg_to_file(tmp_path / "text.bin", str(tmp_path / "photo.bin"))
        assert lengths == (256, 1024)
        assert (tmp_path / "text.bin").read_bytes() == card.text
        assert (tmp_path / "photo.bin").read_bytes() == card.photo

        block = reader.read_iinsndn()
        assert len(block) == 28 and reader.read_iinsndn_hex() == block.hex().upper()


def test_module_identity_status_and_settings() -> None:
    reader = idreader.Reader(1001)  # no with: each call opens and closes the port itself
    reader.status()
    reader.reset()
    reader.set_max_rf_byte(0x50)
    assert reader.sam_id() == SAM_ID_A
    assert idreader.Reader("1002").sam_id() == SAM_ID_B
    assert idreader.Reader("usb2").port == 1002
    with idreader.Reader("com1") as serial:
        assert serial.sam_id_text() == "513-1027-134678021-202050057-269422093"
    assert not reader.is_open


def test_app_messages_and_app_number() -> None:
    with idreader.Reader(1002) as reader:
        reader.find_card()
        reader.select_card()
        room = int.from_bytes(reader.usable_app_msg(), "big")
        token = reader.write_app_msg(b"hello")
        reader.write_app_msg_ok(token)
        assert reader.read_new_app_msg() == b"hello"
        assert reader.read_new_app_msg() == b""  # the module's "item is empty" means none
        assert reader.read_all_app_msg() == b"hello"
        assert int.from_bytes(reader.usable_app_msg(), "big") == room - 5
        reader.write_app_msg(b"dropped")
        reader.cancel_write_app_msg()
        with pytest.raises(idreader.ModuleError) as raised:
            reader.cancel_write_app_msg()  # nothing left to cancel
        assert raised.value.code == 0x6F
        assert reader.read_app_no() == bytes.fromhex("00003039")


def test_clock_as_datetime_and_text() -> None:
    with idreader.Reader(1001) as reader:
        reader.set_clock(datetime(2027, 1, 2, 3, 4, 5))
        assert reader.clock() == datetime(2027, 1, 2, 3, 4, 5)
        reader.set_clock("261216120000")
        assert reader.clock_text() == "261216120000"
        for bad, error in [("12345", ValueError), (datetime(1999, 1, 1), ValueError), (1234, TypeError)]:
            with pytest.raises(error):
                reader.set_clock(bad)
        assert reader.clock_text() == "261216120000"


def test_users_and_passwords(monkeypatch: pytest.MonkeyPatch) -> None:
    made = []
    real_buffer = reader_module._secret_buffer

    def recording_buffer(value, what):
        made.append(real_buffer(value, what))
        return made[-1]

    monkeypatch.setattr(reader_module, "_secret_buffer", recording_buffer)
    with idreader.Reader("COM1") as reader:
        with pytest.raises(idreader.UserError) as raised:
            reader.login("admin", "wrong-secret")
        assert raised.value.code == 0x61 and "wrong-secret" not in str(raised.value)
        with pytest.raises(idreader.ArgumentRefusedError):
            reader.login("ferrow", "not 32 hexadecimal digits")
        reader.login("admin", bytearray(b"admin-pass"))
        try:
            assert reader.list_users() == ["admin", "operator"]
            reader.begin_user_management()
            reader.add_user("clerk", "clerk-pass")
            reader.change_other_password("clerk", b"clerk-new")
            assert sorted(reader.list_users()) == ["admin", "clerk", "operator"]
            reader.delete_user("clerk")
            reader.confirm_user_management()
            reader.change_own_password("admin-pass", "admin-new")
            reader.change_own_password("admin-new", "admin-pass")
            with pytest.raises(idreader.UserError) as raised:
                reader.change_own_password("wrong", "whatever")
            assert raised.value.code == 0x62
        finally:
            reader.logout()
        info = reader.unlock_info()
        assert info == bytes(0xA0 + 3 * i for i in range(18))
        assert reader.unlock_info_text() == info.hex()
    assert len(made) >= 8
    assert all(bytes(buffer) == bytes(len(buffer)) for buffer in made), "a password buffer was not wiped"


def test_line_speed_switch_and_back() -> None:
    reader = idreader.Reader(5)
    assert reader.find_baud() == 115200
    reader.set_baud(57600)
    try:
        assert reader.find_baud() == 57600
        with reader:
            reader.status()
            reader.set_baud(115200, 57600)  # the held port is closed around it and reopened
            assert reader.is_open
            reader.status()
    finally:
        if reader.find_baud() != 115200:
            reader.set_baud(115200)
    with pytest.raises(ValueError):
        reader.set_baud(12345)


def test_list_readers_and_camera_serial() -> None:
    readers = idreader.list_readers()
    assert [(r.port, r.slot, r.sam_id, r.result, Path(r.device).name) for r in readers] == [
        (1001, 1, SAM_ID_A, 0x90, "a.sock"), (1002, 2, SAM_ID_B, 0x90, "b.sock")]
    with idreader.Reader(1001):  # a held slot is asked without closing it
        assert len(idreader.list_readers()) == 2
        assert _library.idreader().SDT_GetSAMStatus(1001, 0) == 0x90
    assert idreader.camera_serial() == "ORV3370A24120001XY7Q"


# ---- errors -------------------------------------------------------------------------------

@pytest.mark.parametrize("port, error, code", [
    pytest.param(4, idreader.PortError, 1, id="no-device"),
    pytest.param(1007, idreader.PortError, 1, id="empty-usb-slot"),
    pytest.param(2, idreader.NoAnswerError, 2, id="silent-reader"),
    pytest.param(3, idreader.CheckByteError, 3, id="wrong-check-byte"),
])
def test_link_failures_raise_their_family(port: int, error: type, code: int) -> None:
    with pytest.raises(error) as raised:
        idreader.Reader(port).status()
    e = raised.value
    assert (e.code, e.function, e.port, e.meaning) == (code, "SDT_GetSAMStatus", port, idreader.result_text(code))
    assert idreader.result_class(code) == errors.CLASS_LOCAL
    assert isinstance(e, idreader.ReaderError)
    if port == 4:
        with pytest.raises(idreader.PortError):
            with idreader.Reader(port):
                pass


def test_no_card_then_card_again(rig) -> None:
    reader = idreader.Reader(1002)
    rig.sims["usb2"].control("card off")
    deadline = time.monotonic() + 5
    try:
        while True:  # the simulator takes the line when it gets to it
            try:
                reader.find_card()
            except idreader.NoCardError as e:
                assert e.code == 0x80 and isinstance(e, idreader.CardError)
                break
            assert time.monotonic() < deadline, "the card stayed on the reader"
            time.sleep(0.02)
        with pytest.raises(idreader.CardError) as raised:
            reader.select_card()
        assert raised.value.code == 0x81
    finally:
        rig.sims["usb2"].control("card on")
        while time.monotonic() < deadline + 5:  # leave the card on for the tests that follow
            try:
                reader.find_card()
                break
            except idreader.NoCardError:
                time.sleep(0.02)


def test_wrong_types_and_values_are_refused_before_the_library() -> None:
    for port, error in [(3.5, TypeError), (True, TypeError), (None, TypeError), ("COM17", ValueError),
                        (0, ValueError), (1017, ValueError), ("COMx", ValueError), ("1001x", ValueError),
                        ("USB17", ValueError), ("USB1001", ValueError)]:
        with pytest.raises(error):
            idreader.Reader(port)
    reader = idreader.Reader(1)
    for call, error in [
        (lambda: reader.write_app_msg("text"), TypeError),
        (lambda: reader.write_app_msg(bytes(3063)), ValueError),
        (lambda: reader.login(None, "x"), TypeError),
        (lambda: reader.login("ad\0min", "x"), ValueError),
        (lambda: reader.login("admin", 1234), TypeError),
        (lambda: reader.set_max_rf_byte(256), ValueError),
        (lambda: reader.read_base_msg_to_file(None, "p"), TypeError),
    ]:
        with pytest.raises(error):
            call()

    # Straight through ctypes: a wrong type stops at the declaration, a NULL reaches the
    # library and is refused with 0x21 without an exchange.
    library = _library.idreader()
    with pytest.raises(ctypes.ArgumentError):
        library.SDT_GetSAMID(1, "not a buffer", 1)
    assert library.SDT_GetSAMID(1, None, 1) == 0x21
    assert library.SDT_SAMLogin(1, None, b"x", 1) == 0x21


def test_context_manager_closes_the_port_on_an_exception() -> None:
    library = _library.idreader()
    reader = idreader.Reader("COM1")
    with pytest.raises(RuntimeError):
        with reader:
            assert library.SDT_GetSAMStatus(1, 0) == 0x90  # open: no open flag needed
            raise RuntimeError("boom")
    assert not reader.is_open
    assert library.SDT_GetSAMStatus(1, 0) == 1  # closed: "port not open"

    # Two holders of one port: it stays open until the last one lets go.
    with idreader.Reader(1) as first:
        with idreader.Reader(1):
            pass
        assert first.is_open and library.SDT_GetSAMStatus(1, 0) == 0x90
    assert library.SDT_GetSAMStatus(1, 0) == 1


def test_every_export_is_declared_as_the_header_declares_it() -> None:
    header = (SOURCE_DIR / "idreader/include/idreader.h").read_text()
    declared = re.findall(r"IDREADER_API (int|const char\*) IDREADER_CALL ((?:SDT|idreader)_\w+)\(([^)]*)\)", header)
    assert len([name for _, name, _ in declared if name.startswith("SDT_")]) == 35
    assert list(_library.IDREADER_EXPORTS) == [name for _, name, _ in declared]
    c_types = {
        "int": ctypes.c_int, "unsigned int": ctypes.c_uint, "char*": ctypes.c_char_p, "const char*": ctypes.c_char_p,
        "unsigned char*": ctypes.POINTER(ctypes.c_ubyte), "unsigned int*": ctypes.POINTER(ctypes.c_uint),
        "idreader_reader*": ctypes.POINTER(_library.ReaderEntry),
    }
    for restype, name, parameters in declared:
        expected = []
        for parameter in parameters.split(","):
            words = " ".join(parameter.split()).replace(" *", "*").removeprefix("const ")
            expected.append(c_types[words.rsplit(" ", 1)[0]])
        function = getattr(_library.idreader(), name)
        assert (function.restype, function.argtypes) == (c_types[restype], expected), name

    constants = re.findall(r"#define IDREADER_(\w+) (0x[0-9A-Fa-f]+|\d+)\b", header)
    assert len(constants) > 30
    for name, value in constants:
        assert getattr(errors, name, getattr(reader_module, name, None)) == int(value, 0), name
    assert ctypes.sizeof(_library.ReaderEntry) == 3 * 4 + reader_module.DEVICE_SIZE


@pytest.mark.parametrize("code, klass, family", [
    (0x90, errors.CLASS_SUCCESS, None),
    (0x9F, errors.CLASS_SUCCESS, None),
    (0x21, errors.CLASS_LOCAL, idreader.ArgumentRefusedError),
    (0x80, errors.CLASS_MODULE, idreader.NoCardError),
    (0x60, errors.CLASS_MODULE, idreader.ModuleError),
    (0x42, errors.CLASS_MODULE, idreader.ModuleError),
])
def test_result_meanings_come_from_the_library(code: int, klass: int, family: type) -> None:
    assert idreader.result_class(code) == klass
    if family is not None:
        e = errors.error_class(code)(code, "SDT_GetSAMStatus", 1)
        assert isinstance(e, family)
        assert e.meaning == idreader.result_text(code)
    assert idreader.result_text(0x42) == "unidentified error"
    assert idreader.result_text(0x80) == "find card failed"

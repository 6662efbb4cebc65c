"""The card as read: the raw blocks, and their decoded fields when libidcard is at hand."""

from __future__ import annotations

import ctypes
import json
from dataclasses import dataclass, field, replace
from datetime import date
from typing import Any, Dict, Mapping, Optional

from . import _library

TEXT_BLOCK_SIZE = 256
PHOTO_BLOCK_SIZE = 1024

# Field names in the order of idcard_info (idcard.h).
FIELD_NAMES = (
    "name", "name_en", "sex", "nation", "nationality", "birth_date", "address", "id_number",
    "authority", "valid_from", "valid_until", "pass_number", "issue_count", "card_version",
    "authority_code", "previous_card_link",
)
_DATE_FIELDS = ("birth_date", "valid_from", "valid_until")
# Statuses that keep the text as read (idcard.h).
_VALUE_STATUSES = ("ok", "unknown_code", "bad_check_digit", "mismatch")


class _Field(ctypes.Structure):
    _fields_ = [("status", ctypes.c_int), ("value", ctypes.c_char * 256), ("code", ctypes.c_char * 16)]


class _Info(ctypes.Structure):
    _fields_ = (
        [("size", ctypes.c_size_t), ("layout", ctypes.c_int), ("marker", ctypes.c_char)]
        + [(name, _Field) for name in FIELD_NAMES]
        + [("valid_until_long_term", ctypes.c_int), ("raw_text", ctypes.c_char * (4 * (TEXT_BLOCK_SIZE // 2) + 1))]
    )


@dataclass(frozen=True)
class CardField:
    """One decoded field: its status ("ok", "absent", ...), its value and its code."""

    status: str
    value: str
    code: str


@dataclass(frozen=True)
class Card:
    """A card read from the reader.

    text, photo      the text block (UTF-16LE) and the photo block, as the reader gave them
    raw_text         the text block as text
    decoded          True when libidcard decoded the text block; the field attributes are
                     then set where the card carries them, else they are None
    decode_note      why the card was not decoded (library missing, unknown layout, ...)
    layout, marker   the card type as libidcard names it, and its marker character
    fields           every field of libidcard with its status and code
    """

    text: bytes = field(repr=False)
    photo: bytes = field(repr=False)
    raw_text: str
    decoded: bool = False
    decode_note: str = ""
    layout: Optional[str] = None
    marker: Optional[str] = None
    name: Optional[str] = None
    name_en: Optional[str] = None
    sex: Optional[str] = None
    nation: Optional[str] = None
    nationality: Optional[str] = None
    birth_date: Optional[date] = None
    address: Optional[str] = None
    id_number: Optional[str] = None
    authority: Optional[str] = None
    valid_from: Optional[date] = None
    valid_until: Optional[date] = None
    valid_until_long_term: bool = False
    pass_number: Optional[str] = None
    issue_count: Optional[str] = None
    card_version: Optional[str] = None
    authority_code: Optional[str] = None
    previous_card_link: Optional[str] = None
    fields: Mapping[str, CardField] = field(default_factory=dict, repr=False)

    def as_dict(self) -> Dict[str, Any]:
        """The card as plain JSON-ready values; the photo as a hexadecimal string."""
        out: Dict[str, Any] = {
            "decoded": self.decoded,
            "layout": self.layout,
            "marker": self.marker,
        }
        if self.decode_note:
            out["decode_note"] = self.decode_note
        for name in FIELD_NAMES:
            value = getattr(self, name)
            out[name] = value.isoformat() if isinstance(value, date) else value
        out["valid_until_long_term"] = self.valid_until_long_term
        out["fields"] = {k: vars(v) for k, v in self.fields.items()}
        out["raw_text"] = self.raw_text
        out["text_hex"] = self.text.hex().upper()
        out["photo_hex"] = self.photo.hex().upper()
        return out


def _iso_date(value: str) -> Optional[date]:
    try:
        return date.fromisoformat(value)
    except ValueError:
        return None


def _from_json(text: bytes, photo: bytes, decoded: Dict[str, Any]) -> Card:
    fields = {
        name: CardField(str(f.get("status", "")), str(f.get("value", "")), str(f.get("code", "")))
        for name, f in decoded.get("fields", {}).items()
    }
    values: Dict[str, Any] = {}
    for name in FIELD_NAMES:
        f = fields.get(name)
        if f is None or f.status not in _VALUE_STATUSES:
            continue
        values[name] = _iso_date(f.value) if name in _DATE_FIELDS else f.value
    layout = str(decoded.get("layout", "unknown"))
    known = layout != "unknown"
    return Card(
        text=text,
        photo=photo,
        raw_text=str(decoded.get("raw_text", "")),
        decoded=known,
        decode_note="" if known else "the card's layout is not known to libidcard",
        layout=layout,
        marker=decoded.get("marker") or None,
        valid_until_long_term=bool(decoded.get("valid_until_long_term", False)),
        fields=fields,
        **values,
    )


def decode_card(text: bytes, photo: bytes = b"") -> Card:
    """Decodes a text block through libidcard; without it, a Card with the raw blocks only."""
    raw = Card(text=bytes(text), photo=bytes(photo), raw_text=bytes(text).decode("utf-16-le", errors="replace"))
    try:
        library = _library.idcard()
    except _library.LibraryNotFoundError:
        return _replace(raw, decode_note="libidcard not found (set IDCARD_LIB to name it)")
    except AttributeError as error:  # an idcard library without the expected exports
        return _replace(raw, decode_note=f"libidcard is not usable: {error}")
    info = _Info(size=ctypes.sizeof(_Info))
    if library.idcard_decode(bytes(text), len(text), ctypes.byref(info)) < 0:
        return _replace(raw, decode_note="libidcard refused the text block")
    needed = library.idcard_to_json(ctypes.byref(info), None, 0)
    if needed < 0:
        return _replace(raw, decode_note="libidcard could not describe the card")
    buffer = ctypes.create_string_buffer(needed + 1)
    if library.idcard_to_json(ctypes.byref(info), buffer, len(buffer)) != needed:
        return _replace(raw, decode_note="libidcard could not describe the card")
    try:
        decoded = json.loads(buffer.value.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as error:
        return _replace(raw, decode_note=f"libidcard's description is not JSON: {error}")
    return _from_json(raw.text, raw.photo, decoded)


def _replace(card: Card, **changes: Any) -> Card:
    return replace(card, **changes)

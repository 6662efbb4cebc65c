"""idreader: the Orvik identity-card reader and the document camera's serial number, from Python.

    import idreader
    with idreader.Reader("COM1") as reader:        # or Reader(1001) for USB slot 1
        card = reader.read_card()
        print(card.name, card.id_number)
    print(idreader.list_readers(), idreader.camera_serial())

A thin layer over the installed libidreader and libcamserial (and libidcard, when present,
to decode the card's text block) through ctypes; see _library for how they are found.
"""

from ._library import LibraryNotFoundError
from .camera import camera_serial
from .card import Card, CardField, decode_card
from .errors import (
    ArgumentRefusedError,
    BaudRateError,
    CameraError,
    CardError,
    CheckByteError,
    FileWriteError,
    IdreaderError,
    LinkError,
    ModuleError,
    NoAnswerError,
    NoCardError,
    PortError,
    ReaderError,
    UserError,
    result_class,
    result_text,
)
from .reader import Reader, ReaderInfo, list_readers, parse_port
from .watcher import WatchEvent, watch

__version__ = "1.0.0"

__all__ = [
    "ArgumentRefusedError", "BaudRateError", "CameraError", "Card", "CardError", "CardField",
    "CheckByteError", "FileWriteError", "IdreaderError", "LibraryNotFoundError", "LinkError",
    "ModuleError", "NoAnswerError", "NoCardError", "PortError", "Reader", "ReaderError",
    "ReaderInfo", "UserError", "WatchEvent", "camera_serial", "decode_card", "list_readers", "parse_port",
    "result_class", "result_text", "watch",
]

"""Watching readers for cards: a generator of events, card after card.

    for event in idreader.watch():              # every reader present, until interrupted
        if event.kind == "card-present":
            print(event.port, event.card.name)

Each round asks every watched reader whether a card is there (one find-card exchange, the port
opened for it and closed again), then sleeps. A reader that stops answering is reported
("reader-detached") and asked again every round, so its return shows as "reader-attached".
"""

from __future__ import annotations

import ctypes
import time
from dataclasses import dataclass
from datetime import datetime, timezone
from typing import Callable, Dict, Iterable, Iterator, List, Optional, Tuple

from . import _library
from .card import Card
from .errors import CLASS_LOCAL, STATUS_CARD_FOUND, IdreaderError, ReaderError, result_class
from .reader import FIND_DATA_SIZE, MAX_READERS, OPEN_EACH, Port, Reader, parse_port

READER_ATTACHED = "reader-attached"
READER_DETACHED = "reader-detached"
CARD_PRESENT = "card-present"
CARD_REMOVED = "card-removed"


@dataclass(frozen=True)
class WatchEvent:
    """What changed on a port.

    kind     "reader-attached", "reader-detached", "card-present" or "card-removed"
    card     card-present: the card as read (None when reading it failed; error says why)
    error    card-present: the ReaderError of a failed read
    """

    kind: str
    port: int
    time: datetime
    card: Optional[Card] = None
    error: Optional[IdreaderError] = None


def candidate_ports() -> List[int]:
    """The ports that have a reader now, as the reader library lists them: the serial ports of
    the settings file (Windows: the system's COM ports) and the USB readers bound to a slot."""
    readers = (_library.ReaderEntry * MAX_READERS)()
    with _library.call_lock:
        count = int(_library.idreader().idreader_list_readers(readers, len(readers)))
    # A USB reader bound to no slot (port 0) cannot be asked.
    return sorted({entry.port for entry in readers[: min(count, len(readers))] if entry.port > 0})


def _find(port: int) -> Tuple[bool, bool]:
    """Asks the reader on port for a card: whether a reader answered, whether a card is there.

    A failure of the library's own (port not openable, no answer, damaged answer, unbound
    USB slot) means no reader answered; anything else came from a reader's module.
    """
    found = (ctypes.c_ubyte * FIND_DATA_SIZE)()
    with _library.call_lock:
        status = int(_library.idreader().SDT_StartFindIDCard(port, found, OPEN_EACH))
    return result_class(status) != CLASS_LOCAL, status == STATUS_CARD_FOUND


def watch(ports: Optional[Iterable[Port]] = None, interval: float = 0.5, once: bool = False,
          sleep: Callable[[float], None] = time.sleep) -> Iterator[WatchEvent]:
    """Yields an event whenever a reader comes or goes or a card is laid on or taken off.

    ports     the ports to watch; None: every reader present (candidate_ports())
    interval  seconds between rounds
    once      end after the first card-present event
    A reader present when watching starts is reported as attached, and a card already on it as
    present. Ends only when once is set, or when the caller stops iterating (or Ctrl-C).
    """
    chosen = [parse_port(p) for p in ports] if ports is not None else None
    attached: Dict[int, bool] = {}
    carded: Dict[int, bool] = {}
    while True:
        # A reader that was there stays watched after it leaves the listing, to report it gone.
        present = chosen if chosen is not None else candidate_ports()
        for port in sorted(set(present) | {p for p, up in attached.items() if up}):
            answering, card = _find(port)
            was_attached, had_card = attached.get(port, False), carded.get(port, False)
            attached[port], carded[port] = answering, card
            now = datetime.now(timezone.utc)
            if answering and not was_attached:
                yield WatchEvent(READER_ATTACHED, port, now)
            if had_card and not card:
                yield WatchEvent(CARD_REMOVED, port, now)
            if not answering and was_attached:
                yield WatchEvent(READER_DETACHED, port, now)
            if card and not had_card:
                try:
                    yield WatchEvent(CARD_PRESENT, port, now, card=Reader(port).read_card())
                except ReaderError as error:
                    yield WatchEvent(CARD_PRESENT, port, now, error=error)
                if once:
                    return
        sleep(interval)

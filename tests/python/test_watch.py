"""idreader.watch against the simulators: a card already there, a card and a reader coming and
going on one port, and which ports are watched when none is named."""

from __future__ import annotations

from typing import Callable, Iterator, List

import pytest

import idreader
from idreader import watcher as watch_module


def test_once_ends_after_the_card_already_on_the_reader(idcard_built: bool) -> None:
    events = list(idreader.watch(["COM1"], interval=0.01, once=True))
    assert [(e.kind, e.port) for e in events] == [("reader-attached", 1), ("card-present", 1)]
    card = events[1].card
    assert card is not None and events[1].error is None
    assert card.raw_text.startswith("ORVIK TESTER")
    if idcard_built:
        assert card.name == "ORVIK TESTER"


def test_card_and_reader_coming_and_going(rig) -> None:  # type: ignore[no-untyped-def]
    sim = rig.sims["usb2"]
    state = {"plugged": True}

    def plug(plugged: bool) -> None:
        sim.control("plug" if plugged else "unplug")
        state["plugged"] = plugged

    # Between rounds the watcher sleeps; each sleep here changes the reader instead.
    steps: Iterator[Callable[[], None]] = iter([
        lambda: sim.control("card off"),
        lambda: plug(False),
        lambda: (sim.control("card on"), plug(True)),
    ])
    seen: List[str] = []
    try:
        for event in idreader.watch([1002], interval=0, sleep=lambda _: next(steps)()):
            seen.append(event.kind)
            if event.kind == "card-present":
                assert event.card is not None and event.card.raw_text.startswith("ORVIK TESTER")
            if len(seen) == 6:
                break
    finally:
        if not state["plugged"]:
            plug(True)
        sim.control("card on")
    assert seen == ["reader-attached", "card-present", "card-removed", "reader-detached",
                    "reader-attached", "card-present"]



def test_every_reader_present_is_watched() -> None:
    # The rig: COM1 to COM6 in [ports], two virtual USB readers in slots 1001 and 1002.
    assert watch_module.candidate_ports() == [1, 2, 3, 4, 5, 6, 1001, 1002]

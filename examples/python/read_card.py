#!/usr/bin/python3
"""Reads the card on a reader and prints its fields, decoded when libidcard is installed.

    python3 read_card.py [PORT]     PORT: COM1 .. COM16, USB1 .. USB16 or the port number (default COM1)

With the kit installed under PREFIX, PYTHONPATH names PREFIX's dist-packages (or site-packages)
folder. Exit status: 0 the card was read, 1 it was not (the reason goes to standard error),
2 a wrong argument.
"""

import sys

import idreader

LABELS = {
    "name": "name", "name_en": "English name", "sex": "sex", "nation": "nation",
    "nationality": "nationality", "birth_date": "birth date", "address": "address",
    "id_number": "ID number", "authority": "authority", "valid_from": "valid from",
    "valid_until": "valid until", "pass_number": "pass number", "issue_count": "issue count",
    "card_version": "card version", "authority_code": "authority code",
    "previous_card_link": "earlier card link",
}


def main() -> int:
    try:
        reader = idreader.Reader(sys.argv[1] if len(sys.argv) > 1 else "COM1")
    except (TypeError, ValueError) as error:
        print(error, file=sys.stderr)
        return 2
    try:
        with reader:
            card = reader.read_card()
    except idreader.NoCardError:
        print("No card on the reader.", file=sys.stderr)
        return 1
    except (idreader.ReaderError, idreader.LibraryNotFoundError) as error:
        print(f"Cannot read the card: {error}", file=sys.stderr)
        return 1

    if card.decoded:
        print(f"{'card type:':<16}{card.layout}")
        for name, label in LABELS.items():
            field = card.fields.get(name)
            if field is None or field.status == "absent":
                continue
            value = getattr(card, name)  # dates come as datetime.date
            shown = value if value is not None else field.value
            note = "" if field.status == "ok" else f" ({field.status})"
            print(f"{label + ':':<16}{shown}{note}")
        if card.valid_until_long_term:
            print(f"{'valid until:':<16}long-term")
    else:
        print(f"Text block, not decoded ({card.decode_note}):")
        print("  " + " ".join(card.raw_text.split()))
    print(f"{'photo block:':<16}{len(card.photo)} bytes (compressed; not an image format)")
    return 0


if __name__ == "__main__":
    sys.exit(main())

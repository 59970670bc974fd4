#!/usr/bin/env python3
"""Writes the example program and language files of the PX80 Flash Programmer.

    python3 examples/make_examples.py [output folder]      (default: this script's folder)

Python 3 standard library only; the output is the same on every run (fixed seeds), so the
committed files can be checked with `git diff --exit-code` after running it again.

What it writes (Intel HEX, CR LF line ends, 32 data bytes per record, extended linear address
records, as an M16C tool chain would):

program.hex      the program: about 260 KB over the flash blocks 0xA0000..0xFFFFF, several of
                 them only partly covered; default language English (bounds 3..5, so the
                 software level is 5) in slot 0 and German (4..6) in slot 1 of the language table
                 at 0xFEFE0, stacked below the table on 16-byte boundaries; the fixed vectors
                 with software ID A3-5C-19-77-0D-00-6B (line 4 of the supported-ID table) in
                 their top bytes; a correct checksum word at 0xFEFFE. Free, unwritten flash
                 below the languages leaves room for all seven language files below.
old_program.hex  an older build of the same program (other code, level 4: default language
                 bounds 2..4, no second language), same software ID; what the simulated panel
                 holds before a download.
<language>.hex   one language block each, addresses from 0: english 3..5, german 4..6,
                 french 5..5, spanish 1..5, italian 5..9, dutch 2..7, polish 5..12. All suit
                 program.hex (level 5).
incompatible.hex a language with bounds 6..8, which does not suit level 5.
"""

import argparse
import os
import random
import struct

PROGRAM_START = 0xA0000
PROGRAM_SIZE = 0x60000
TABLE = 0xFEFE0
CHECKSUM = 0xFEFFE
LANGUAGE_LIMIT = 0x8000
SLOTS = 7

# ID1..ID7 live in the top byte of these fixed vectors.
ID_ADDRESSES = [0xFFFDF, 0xFFFE3, 0xFFFEB, 0xFFFEF, 0xFFFF3, 0xFFFF7, 0xFFFFB]
SOFTWARE_ID = [0xA3, 0x5C, 0x19, 0x77, 0x0D, 0x00, 0x6B]

# Message identifiers of the panel; every language carries one text per message.
MESSAGES = 300

# name, bounds, vocabulary (8-bit Latin-1 text, as the panel's font has it).
LANGUAGES = [
    ("english", "English", 3, 5,
     "pressure temperature alarm high low setpoint pump valve open closed running stopped "
     "service filter level flow sensor fault reset menu settings language date time password "
     "operator manual automatic start stop save cancel zone heater cooling door warning"),
    ("german", "Deutsch", 4, 6,
     "Druck Temperatur Alarm hoch niedrig Sollwert Pumpe Ventil offen geschlossen läuft "
     "gestoppt Wartung Filter Füllstand Durchfluss Sensor Störung Quittieren Menü "
     "Einstellungen Sprache Datum Uhrzeit Passwort Bediener Hand Automatik Start Stopp "
     "Speichern Abbrechen Zone Heizung Kühlung Tür Warnung"),
    ("french", "Français", 5, 5,
     "pression température alarme haute basse consigne pompe vanne ouverte fermée marche "
     "arrêt entretien filtre niveau débit capteur défaut réarmement menu réglages langue "
     "date heure mot de passe opérateur manuel automatique démarrer arrêter enregistrer "
     "annuler zone chauffage refroidissement porte avertissement"),
    ("spanish", "Español", 1, 5,
     "presión temperatura alarma alta baja consigna bomba válvula abierta cerrada marcha "
     "parada servicio filtro nivel caudal sensor fallo rearme menú ajustes idioma fecha hora "
     "contraseña operador manual automático iniciar detener guardar cancelar zona "
     "calefacción refrigeración puerta aviso"),
    ("italian", "Italiano", 5, 9,
     "pressione temperatura allarme alta bassa setpoint pompa valvola aperta chiusa marcia "
     "arresto manutenzione filtro livello portata sensore guasto ripristino menu impostazioni "
     "lingua data ora password operatore manuale automatico avvio stop salva annulla zona "
     "riscaldamento raffreddamento porta avviso"),
    ("dutch", "Nederlands", 2, 7,
     "druk temperatuur alarm hoog laag instelwaarde pomp klep open dicht loopt gestopt "
     "onderhoud filter niveau debiet sensor storing reset menu instellingen taal datum tijd "
     "wachtwoord bediener handmatig automatisch start stop opslaan annuleren zone "
     "verwarming koeling deur waarschuwing"),
    ("polish", "Polski", 5, 12,
     "ciśnienie temperatura alarm wysoki niski nastawa pompa zawór otwarty zamknięty praca "
     "stop serwis filtr poziom przepływ czujnik awaria kasowanie menu ustawienia język data "
     "czas hasło operator ręczny automatyczny start zatrzymaj zapisz anuluj strefa grzanie "
     "chłodzenie drzwi ostrzeżenie"),
    ("incompatible", "Português", 6, 8,
     "pressão temperatura alarme alta baixa referência bomba válvula aberta fechada ligado "
     "parado serviço filtro nível caudal sensor falha rearme menu definições idioma data hora "
     "senha operador manual automático iniciar parar guardar cancelar zona aquecimento "
     "arrefecimento porta aviso"),
]


def encode(text):
    # Latin-1 where the panel font has the letter; Polish letters fall back to plain ones.
    plain = str.maketrans("ąćęłńóśźżĄĆĘŁŃÓŚŹŻ", "acelnoszzACELNOSZZ")
    return text.translate(plain).encode("latin-1")


def language_block(name, title, lower, upper, vocabulary, seed):
    """One language block: header (offsets of the bound strings), text table, strings."""
    rng = random.Random(seed)
    words = vocabulary.split()
    texts = []
    for _ in range(MESSAGES):
        count = rng.randint(2, 9)
        phrase = " ".join(rng.choice(words) for _ in range(count))
        texts.append(encode(phrase[:1].upper() + phrase[1:]))
    # 0: offset of LowerBound, 2: offset of UpperBound, 4: text count, 6: offset of the title,
    # 8: one 16-bit offset per text; then the strings, each ending with a zero byte.
    head = 8 + 2 * len(texts)
    strings = bytearray()
    offsets = []

    def add(data):
        offsets.append(head + len(strings))
        strings.extend(data + b"\0")
        return offsets[-1]

    lower_at = add(str(lower).encode("ascii"))
    upper_at = add(str(upper).encode("ascii"))
    title_at = add(encode(title))
    text_at = [add(t) for t in texts]
    block = bytearray(struct.pack("<HHHH", lower_at, upper_at, len(texts), title_at))
    for at in text_at:
        block += struct.pack("<H", at)
    block += strings
    assert len(block) <= LANGUAGE_LIMIT, name
    return bytes(block)


def code_bytes(rng, size):
    """Bytes that look like compiled M16C code and constant tables: mostly opcode-ish values,
    runs of zeros (tables) and some explicit 0xFF (erased-looking data that is still data)."""
    out = bytearray()
    while len(out) < size:
        kind = rng.random()
        if kind < 0.80:
            out += bytes(rng.choice(b"\x73\x7c\xa1\xb0\xf5\xfe\x04\x08\xe9\x75\x32\x3a\x47\xc7")
                         if rng.random() < 0.4 else rng.randrange(256)
                         for _ in range(rng.randint(16, 200)))
        elif kind < 0.93:
            out += bytes(rng.randint(4, 64))
        else:
            out += b"\xff" * rng.randint(2, 48)
    return bytes(out[:size])


class Image:
    """A sparse memory image: address -> byte value."""

    def __init__(self):
        self.cells = {}

    def put(self, address, data):
        for i, value in enumerate(data):
            assert address + i not in self.cells, hex(address + i)
            self.cells[address + i] = value

    def byte(self, address):
        return self.cells.get(address, 0xFF)

    def word(self, address):
        return self.byte(address) | self.byte(address + 1) << 8


def checksum(image):
    """The checksum word (UpdateChecksum)."""
    total = 0
    for a in range(PROGRAM_START, CHECKSUM, 2):
        total = (total + (0xFFFF - image.word(a))) & 0xFFFF
    return (total - 1) & 0xFFFF


def hex_lines(cells, record=32, start_record=None):
    """Intel HEX text of a sparse image: contiguous runs, split at 64 KiB and every `record`
    bytes, with an extended linear address record wherever the upper 16 bits change."""
    lines = []

    def emit(kind, offset, data):
        body = bytes([len(data), offset >> 8 & 0xFF, offset & 0xFF, kind]) + data
        lines.append(":" + body.hex().upper() + "%02X" % (-sum(body) & 0xFF))

    upper = None
    addresses = sorted(cells)
    i = 0
    while i < len(addresses):
        first = addresses[i]
        run = bytearray([cells[first]])
        i += 1
        while (i < len(addresses) and addresses[i] == first + len(run) and len(run) < record
               and (first + len(run)) & 0xFFFF != 0):
            run.append(cells[addresses[i]])
            i += 1
        if first >> 16 != upper:
            upper = first >> 16
            emit(4, 0, struct.pack(">H", upper))
        emit(0, first & 0xFFFF, bytes(run))
    if start_record is not None:
        emit(5, 0, struct.pack(">I", start_record))
    emit(1, 0, b"")
    return lines


def write_hex(folder, name, cells, start_record=None):
    text = "\r\n".join(hex_lines(cells, start_record=start_record)) + "\r\n"
    with open(os.path.join(folder, name), "wb") as f:
        f.write(text.encode("ascii"))


def place_languages(image, blocks):
    """Stacks blocks below the table exactly as MergeLanguage does and fills the slots."""
    placement = TABLE
    for slot, block in enumerate(blocks):
        placement = (placement - len(block)) & ~0xF
        image.put(placement, block)
        image.put(TABLE + 4 * slot, struct.pack("<I", placement))
    return placement


def build_program(seed, regions, languages, software_id):
    rng = random.Random(seed)
    image = Image()
    for start, size in regions:
        image.put(start, code_bytes(rng, size))
    lowest_language = place_languages(image, languages)
    # Startup code and the variable vector table in the top block, then the fixed vectors:
    # 3-byte handler addresses, the top byte of seven of them holds an ID byte; the BRK vector
    # has none and the reset vector's top byte is the ROM code protect byte (0xFF: none).
    image.put(0xFFE00, code_bytes(rng, 0x1DC))
    handlers = [rng.randrange(PROGRAM_START, 0xC0000) & ~1 for _ in range(9)]
    ids = iter(software_id)
    for n, address in enumerate(range(0xFFFDC, 0x100000, 4)):
        top = address + 3
        if top in ID_ADDRESSES:
            high = next(ids)
        elif top == 0xFFFFF:
            high = 0xFF
        else:
            high = 0x00
        image.put(address, struct.pack("<I", handlers[n] | high << 24))
    image.put(CHECKSUM, struct.pack("<H", checksum(image)))
    return image, lowest_language


def main():
    parser = argparse.ArgumentParser(description="Writes the example program and language files.")
    parser.add_argument("folder", nargs="?", default=os.path.dirname(os.path.abspath(__file__)),
                        help="where to write them (default: beside this script)")
    folder = parser.parse_args().folder
    os.makedirs(folder, exist_ok=True)

    blocks = {}
    for n, (name, title, lower, upper, vocabulary) in enumerate(LANGUAGES):
        blocks[name] = language_block(name, title, lower, upper, vocabulary, 1000 + n)
        write_hex(folder, name + ".hex", dict(enumerate(blocks[name])))

    # Program: blocks 0xA0000, 0xB0000 and 0xC0000 full, 0xD0000 and 0xE0000 partly covered,
    # 0xF0000 free below the languages, the top block partly covered.
    regions = [(0xA0000, 0x34000), (0xD8000, 0x3A00), (0xE0000, 0x2400)]
    program, lowest = build_program(2026, regions, [blocks["english"], blocks["german"]],
                                    SOFTWARE_ID)
    code_top = max(start + size for start, size in regions)
    # All seven compatible languages must fit in the freed area plus the free space below it.
    room = TABLE - code_top
    need = TABLE
    for name in ["english", "german", "french", "spanish", "italian", "dutch", "polish"]:
        need = (need - len(blocks[name])) & ~0xF
    assert need >= code_top, "seven languages do not fit: %#x < %#x" % (need, code_top)
    write_hex(folder, "program.hex", program.cells, start_record=0x000A0000)

    old_blocks = [language_block("english", "English", 2, 4, LANGUAGES[0][4], 77)]
    old, _ = build_program(1999, [(0xA0000, 0x31000), (0xD8000, 0x2000), (0xE0000, 0x1800)],
                           old_blocks, SOFTWARE_ID)
    write_hex(folder, "old_program.hex", old.cells, start_record=0x000A0000)

    print("program.hex: %d bytes of data, languages from %#x, room for languages %d bytes, "
          "seven languages reach down to %#x" % (len(program.cells), lowest, room, need))
    for name, block in blocks.items():
        print("%s.hex: %d bytes" % (name, len(block)))


if __name__ == "__main__":
    main()

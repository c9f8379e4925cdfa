#!/usr/bin/env python3
"""Writes ".radiz" application packages from a name, a script and files.

This writer is deliberately independent of the C++ reader: it shares no code
with it, so a fault in one shows up as a disagreement with the other.

Usage:
  radiz_writer.py --name NAME --out PACKAGE [--script FILE] [--file NAME=PATH]...
                  [--pack] [--scramble] [--header TAG=VALUE]... [--drop-header TAG]...
                  [--no-header-csum]
                  [--property NAME=WORD,WORD...]... [--line-width N] [--key HEX]

Every entry is stored as: bytes -> packed ("1.0", with --pack) -> scrambled
("G1", with --scramble) -> base64. An entry of zero bytes is always packed,
because its base64 text would otherwise be empty, which readers refuse.
"""

import argparse
import base64
import hashlib
import struct
import sys

# The scrambler's default key; packages written with it open everywhere.
DEFAULT_KEY = bytes([0x5A, 0x3C, 0x96, 0xE1, 0x0F, 0x7B, 0xC4, 0x28, 0x93,
                     0x4D, 0xB6, 0x71, 0xE8, 0x1A, 0x65, 0xD2, 0x3F])

MAGIC = b"ADCMPv1.0\x00"


def scramble(data, key=DEFAULT_KEY):
    """Exclusive or with the key, repeated from its first byte."""
    if not data or not key:
        return bytes(data)
    repeated = (key * (len(data) // len(key) + 1))[:len(data)]
    return bytes(a ^ b for a, b in zip(data, repeated))


class _Node:
    __slots__ = ("weight", "value", "children")

    def __init__(self, weight, value=None, children=()):
        self.weight = weight
        self.value = value
        self.children = children


def _insert_by_weight(work, node):
    """Insert after every node whose weight is less than or equal."""
    position = 0
    while position < len(work) and work[position].weight <= node.weight:
        position += 1
    work.insert(position, node)


def huffman_codes(counts):
    """Maps each byte value that occurs to its code as a string of '0'/'1'."""
    work = []
    for value in range(256):
        if counts[value]:
            _insert_by_weight(work, _Node(counts[value], value))
    if not work:
        return {}
    if len(work) == 1:
        return {work[0].value: "0"}
    while len(work) > 2:
        first, second = work.pop(0), work.pop(0)
        _insert_by_weight(work, _Node(first.weight + second.weight, children=(first, second)))
    root = _Node(work[0].weight + work[1].weight, children=(work[0], work[1]))
    codes = {}
    pending = [(root, "")]
    while pending:
        node, path = pending.pop()
        if node.value is not None:
            codes[node.value] = path
            continue
        for bit, child in enumerate(node.children):
            pending.append((child, path + str(bit)))
    return codes


def pack(data, key=DEFAULT_KEY):
    """The packed data format, scrambled as a whole."""
    counts = [0] * 256
    for byte in data:
        counts[byte] += 1
    codes = huffman_codes(counts)
    symbols = [value for value in range(256) if counts[value]]
    stream_offset = 28 + 8 * len(symbols)
    header = MAGIC + b"\x00\x00" + struct.pack(">IIII", len(data), len(symbols), 28, stream_offset)
    table = b"".join(struct.pack(">B3xI", value, counts[value]) for value in symbols)
    bits = "".join(codes[byte] for byte in data)
    # Whole bytes, then the byte holding the next unused bit position.
    bits += "0" * (8 - len(bits) % 8)
    stream = int(bits, 2).to_bytes(len(bits) // 8, "big") if bits else b""
    return scramble(header + table + stream, key)


def md5_key_text(data):
    return hashlib.md5(data).hexdigest().upper()


def normalise_text(text):
    """The text of an element as a reader sees it: trimmed, inner blanks joined."""
    return " ".join(text.split())


def header_checksum(tags):
    """MD5 over "START:" + name + value for each tag in name order + "::END::",
    as UTF-16 little-endian."""
    ordered = sorted(tags.items(), key=lambda item: item[0].encode("utf-16-be"))
    text = "START:" + "".join(name + value for name, value in ordered) + "::END::"
    return md5_key_text(text.encode("utf-16-le"))


def escape_text(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def escape_attribute(text):
    return escape_text(text).replace('"', "&quot;")


def stored_form(data, compress, encrypt, key):
    """The entry's attributes and base64 text."""
    if not data:
        compress = True
    stored = bytes(data)
    attributes = [("SIZE", str(len(data)))]
    if compress:
        stored = pack(stored, key)
        attributes.append(("COMPRESSION", "1.0"))
    if encrypt:
        stored = scramble(stored, key)
        attributes.append(("ENCRYPTION", "G1"))
    attributes.append(("CSUM", md5_key_text(data)))
    return attributes, base64.b64encode(stored).decode("ascii")


def wrap(text, width):
    if width <= 0:
        return text
    return "\n".join(text[i:i + width] for i in range(0, len(text), width))


def format_attributes(attributes):
    return "".join(' %s="%s"' % (name, escape_attribute(value)) for name, value in attributes)


def write_package(name, script=None, files=(), pack_entries=False, scramble_entries=False,
                  header=None, header_csum=True, properties=(), line_width=76, key=DEFAULT_KEY):
    """Returns the package text. files: (name, bytes) pairs; properties:
    (name, [word, ...]) pairs, where a word is NAME or NAME=VALUE."""
    tags = {
        "COMPONENTID": name,
        "TYPE": "object",
        "COMPILERVERSION": "1.0",
        "DATAENCODING": "base64",
        "ENFORCEVERSION": "FALSE",
        "RELEASE": "FALSE",
    }
    for tag, value in (header or {}).items():
        if value is None:
            tags.pop(tag, None)
        else:
            tags[tag] = value
    csum = ""
    if header_csum:
        csum = ' CSUM="%s"' % header_checksum({k: normalise_text(v) for k, v in tags.items()})

    lines = ["<RADIZ>", "<HEADER%s>" % csum]
    lines += ["  <%s>%s</%s>" % (tag, escape_text(value), tag) for tag, value in tags.items()]
    lines += ["</HEADER>", "<MANIFEST>"]
    stored = []
    if script is not None:
        attributes, text = stored_form(script, pack_entries, scramble_entries, key)
        lines.append("  <CODE SCRIPT=\"ecma\"%s/>" % format_attributes(attributes))
        stored.append(("CODE", "", text))
    for file_name, data in files:
        attributes, text = stored_form(data, pack_entries, scramble_entries, key)
        lines.append("  <FILEDECL%s/>" % format_attributes([("NAME", file_name)] + attributes))
        stored.append(("FILE", ' NAME="%s"' % escape_attribute(file_name), text))
    for property_name, words in properties:
        rendered = ""
        for word in words:
            word_name, _, value = word.partition("=")
            rendered += " " + word_name + ('="%s"' % escape_attribute(value) if value else "")
        lines.append("  <PROPERTY%s>%s</PROPERTY>" % (rendered, escape_text(property_name)))
    lines += ["</MANIFEST>", "<FILEDATA>"]
    for tag, attributes, text in stored:
        lines.append("<%s%s>\n%s\n</%s>" % (tag, attributes, wrap(text, line_width), tag))
    lines += ["</FILEDATA>", "</RADIZ>", ""]
    return "\n".join(lines)


def main(argv):
    parser = argparse.ArgumentParser(description="Write a .radiz application package.")
    parser.add_argument("--name", required=True, help="component name (COMPONENTID)")
    parser.add_argument("--out", required=True, help="package file to write")
    parser.add_argument("--script", help="file holding the script source")
    parser.add_argument("--file", action="append", default=[], metavar="NAME=PATH",
                        help="embed the file at PATH under NAME")
    parser.add_argument("--pack", action="store_true", help="store entries packed (1.0)")
    parser.add_argument("--scramble", action="store_true", help="store entries scrambled (G1)")
    parser.add_argument("--header", action="append", default=[], metavar="TAG=VALUE",
                        help="add or replace a header tag (the value may be empty)")
    parser.add_argument("--drop-header", action="append", default=[], metavar="TAG",
                        help="leave a default header tag out")
    parser.add_argument("--no-header-csum", action="store_true", help="leave out the header checksum")
    parser.add_argument("--property", action="append", default=[], metavar="NAME=WORD,WORD",
                        help="declare a component property with its words")
    parser.add_argument("--line-width", type=int, default=76, help="base64 line width, 0 for one line")
    parser.add_argument("--key", help="scrambler key in hexadecimal (default: the built-in key)")
    args = parser.parse_args(argv)

    def read(path):
        with open(path, "rb") as handle:
            return handle.read()

    files = []
    for item in args.file:
        file_name, separator, path = item.partition("=")
        if not separator or not file_name:
            parser.error("--file needs NAME=PATH, not %r" % item)
        files.append((file_name, read(path)))
    header = {}
    for item in args.header:
        tag, separator, value = item.partition("=")
        if not separator or not tag:
            parser.error("--header needs TAG=VALUE, not %r" % item)
        header[tag] = value
    for tag in args.drop_header:
        header[tag] = None
    properties = []
    for item in args.property:
        property_name, _, words = item.partition("=")
        properties.append((property_name, [w for w in words.split(",") if w]))
    key = bytes.fromhex(args.key) if args.key else DEFAULT_KEY

    text = write_package(args.name, read(args.script) if args.script else None, files, args.pack,
                         args.scramble, header, not args.no_header_csum, properties,
                         args.line_width, key)
    with open(args.out, "w", encoding="utf-8", newline="\n") as handle:
        handle.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

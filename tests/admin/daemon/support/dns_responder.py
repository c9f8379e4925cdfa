"""A DNS responder for the daemon's tests: answers A and PTR questions from
records given on the command line, NXDOMAIN for any other name.

    dns_responder.py ADDRESS NAME=RECORD...   (RECORD: a dotted address for A, a name for PTR)

Prints "ready" once it listens on ADDRESS, UDP port 53."""
import os
import socket
import struct
import sys


def encode_name(name):
    out = b""
    for label in name.rstrip(".").split("."):
        out += bytes([len(label)]) + label.encode()
    return out + b"\0"


def question(packet):
    position, labels = 12, []
    while packet[position]:
        length = packet[position]
        labels.append(packet[position + 1:position + 1 + length].decode())
        position += 1 + length
    qtype, _ = struct.unpack("!HH", packet[position + 1:position + 5])
    return ".".join(labels).lower(), qtype, position + 5


def main():
    address, records = sys.argv[1], {}
    for word in sys.argv[2:]:
        name, record = word.split("=", 1)
        records.setdefault(name.lower(), []).append(record)
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind((address, 53))
    # One write: the test stops reading at the first chunk and closes the
    # pipe, and an unbuffered print() sends the newline on its own.
    os.write(1, b"ready\n")
    while True:
        packet, client = server.recvfrom(4096)
        try:
            name, qtype, end = question(packet)
        except Exception:  # a question it cannot read must not end the responder
            continue
        answers = []
        for record in records.get(name, []):
            is_address = all(part.isdigit() for part in record.split("."))
            if qtype == 1 and is_address:
                rdata = socket.inet_aton(record)
            elif qtype == 12 and not is_address:
                rdata = encode_name(record)
            else:
                continue
            answers.append(struct.pack("!HHHIH", 0xC00C, qtype, 1, 60, len(rdata)) + rdata)
        flags = 0x8180 if name in records else 0x8183
        header = struct.pack("!HHHHHH", struct.unpack("!H", packet[:2])[0], flags, 1, len(answers), 0, 0)
        try:
            server.sendto(header + packet[12:end] + b"".join(answers), client)
        except OSError:
            pass


main()

#!/usr/bin/env python3
"""A name server for the proxy host's tests, in their private network: every
query for a name whose first label begins with "temporary" is answered
SERVFAIL (the resolver's "try again"), every other one NXDOMAIN (no such
host). Listens on UDP port 53 of each --address; prints "listening 53"."""
import argparse
import select
import socket
import struct


def answer(query):
    if len(query) < 12:
        return None
    ident, flags = struct.unpack("!HH", query[:4])
    at, labels = 12, []
    while at < len(query) and query[at] != 0:
        length = query[at]
        labels.append(query[at + 1:at + 1 + length].decode("ascii", "replace"))
        at += 1 + length
    question_end = at + 5  # the root label, the type and the class
    if question_end > len(query):
        return None
    rcode = 2 if labels and labels[0].lower().startswith("temporary") else 3
    reply_flags = 0x8080 | (flags & 0x0100) | rcode  # a response, recursion desired as asked, available
    return struct.pack("!HHHHHH", ident, reply_flags, 1, 0, 0, 0) + query[12:question_end]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", action="append", required=True)
    arguments = parser.parse_args()
    sockets = []
    for address in arguments.address:
        family = socket.AF_INET6 if ":" in address else socket.AF_INET
        server = socket.socket(family, socket.SOCK_DGRAM)
        server.bind((address, 53))
        sockets.append(server)
    print("listening 53", flush=True)
    while True:
        readable, _, _ = select.select(sockets, [], [])
        for server in readable:
            query, peer = server.recvfrom(4096)
            reply = answer(query)
            if reply is not None:
                server.sendto(reply, peer)


main()

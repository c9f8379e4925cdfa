#!/usr/bin/env python3
"""Sends SIZE random bytes through a TLS echo server and checks that the same
bytes come back: prints the SHA-256 of what was sent and of what came back.

One thread sends a block and reads its echo before the next: an SSL object
must not be read and written from two threads at once, and a block small
enough for the socket buffers cannot deadlock the two sides."""
import hashlib
import os
import socket
import ssl
import sys

BLOCK = 65536

port, size = int(sys.argv[1]), int(sys.argv[2])
data = os.urandom(size)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE  # the server's certificate is self-signed
received = bytearray()
with socket.create_connection(("127.0.0.1", port), timeout=60) as raw:
    with context.wrap_socket(raw) as tls:
        for start in range(0, size, BLOCK):
            block = data[start:start + BLOCK]
            tls.sendall(block)
            wanted = len(received) + len(block)
            while len(received) < wanted:
                chunk = tls.recv(wanted - len(received))
                if not chunk:
                    break
                received += chunk
            if len(received) < wanted:
                break
print("sent", hashlib.sha256(data).hexdigest())
print("back", hashlib.sha256(bytes(received)).hexdigest())

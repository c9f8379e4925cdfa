#!/usr/bin/env python3
"""Sends SIZE random bytes through a TLS echo server and checks that the same
bytes come back: prints the SHA-256 of what was sent and of what came back."""
import hashlib
import os
import socket
import ssl
import sys
import threading

port, size = int(sys.argv[1]), int(sys.argv[2])
data = os.urandom(size)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE  # the server's certificate is self-signed
with socket.create_connection(("127.0.0.1", port), timeout=60) as raw:
    with context.wrap_socket(raw) as tls:
        def send():
            tls.sendall(data)
        sender = threading.Thread(target=send)
        sender.start()
        received = bytearray()
        while len(received) < size:
            chunk = tls.recv(65536)
            if not chunk:
                break
            received += chunk
        sender.join()
print("sent", hashlib.sha256(data).hexdigest())
print("back", hashlib.sha256(bytes(received)).hexdigest())

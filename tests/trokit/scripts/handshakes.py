#!/usr/bin/env python3
"""COUNT TLS handshakes against 127.0.0.1:PORT, PARALLEL at a time, each
verified against CAFILE for the name "localhost", then one echoed line.
Prints "ok N failed M" and exits 0 when none failed."""
import socket
import ssl
import sys
from concurrent.futures import ThreadPoolExecutor

port, count, parallel, cafile = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
context = ssl.create_default_context(cafile=cafile)


def one(number):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=60) as raw:
            with context.wrap_socket(raw, server_hostname="localhost") as tls:
                line = b"hello %d\n" % number
                tls.sendall(line)
                back = b""
                while len(back) < len(line):
                    chunk = tls.recv(100)
                    if not chunk:
                        break
                    back += chunk
                return back == line
    except Exception as error:  # reported as a failure, with its reason
        print("failure:", error, file=sys.stderr)
        return False


with ThreadPoolExecutor(max_workers=parallel) as pool:
    results = list(pool.map(one, range(count)))
print("ok", results.count(True), "failed", results.count(False))
sys.exit(0 if all(results) else 1)

#!/usr/bin/env python3
"""A scripted Gopher and CSO (ph) server for the proxy host's tests.

Serves one connection at a time, so that the log keeps the order in which
connections came. Every request line is logged as a JSON string on a line of
its own; the answer depends on the request:
  "query ..."   two CSO records and the closing "200" line
  "/open"       a menu ended by "." on a connection left open until the client
                closes it (logged as "closed by client")
  anything else the scripted menu below, and the connection closed
Announces "listening PORT" once it accepts connections.
"""
import json
import socket
import sys

MENU = (
    "0A file with blank\t/docs/with blank.txt\tgopher.test\t70\r\n"
    "1Directory\t/dir\tgopher.test\t0\r\n"
    "8Telnet with login\tguest\ttelnet.test\t23\r\n"
    "8Telnet plain\t\ttelnet.test\t23\r\n"
    "7Search here\t/find\tgopher.test\t70\r\n"
    "9<b>Bold & \"quoted\"</b>\t/bin/x\"y<z>\tevil\"host\t70\r\n"
    "iJust <text>\t\tnull.host\t1\r\n"
    "3Not found: <none>\t\terror.host\t1\r\n"
    "0Error item\t\terror.host\t1\r\n"
    "hWeb link\tURL:http://example.test/a?b=1&c=2\tgopher.test\t70\r\n"
    "wHere\thttp://example.test/w\"x\r\n"
    "0With plus\t/a\tgopher.test\t70\t+\r\n"
    "Broken <line> without tabs\r\n"
    "0Backslashed\tdir\\file\tgopher.test\t70\r\n"
)

CSO = (
    "102:There were 2 matches to your request.\r\n"
    "-200:1:         name: Alice <Admin>\r\n"
    "-200:1:        email: alice@example.test\r\n"
    "-200:2:         name: Bob & Co\r\n"
    "-200:2:        phone: 555-0100\r\n"
    "200:Ok.\r\n"
)


def read_request(connection):
    data = b""
    while b"\n" not in data:
        chunk = connection.recv(4096)
        if not chunk:
            break
        data += chunk
    return data


def serve(connection, log):
    request = read_request(connection)
    text = request.decode("latin-1")
    log.write(json.dumps(text) + "\n")
    log.flush()
    if text.startswith("query "):
        connection.sendall(CSO.encode("latin-1"))
    elif text.startswith("/open"):
        connection.sendall(b"iStays open\t\tnull.host\t1\r\n0Last\t/last\tgopher.test\t70\r\n.\r\n")
        while connection.recv(4096):
            pass
        log.write(json.dumps("closed by client") + "\n")
        log.flush()
    else:
        connection.sendall(MENU.encode("latin-1") + b".\r\n")


def main():
    address, log_path = sys.argv[1], sys.argv[2]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((address, 0))
    listener.listen(16)
    print("listening %d" % listener.getsockname()[1], flush=True)
    with open(log_path, "a") as log:
        while True:
            connection, _ = listener.accept()
            with connection:
                serve(connection, log)


if __name__ == "__main__":
    main()

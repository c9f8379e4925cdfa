"""An origin for the agent's direct mode: answers by path with bodies that
are chunked (extensions, trailers), delimited by the close, or carry a chunk
over 2 MiB. Logs each request head to the file named first; prints "PORT n"."""
import sys
import threading
import time

from loopback_server import read_head, serve_forever

log_path = sys.argv[1]
lock = threading.Lock()


def chunked(pieces, trailers=b""):
    out = b""
    for i, piece in enumerate(pieces):
        out += b"%x;piece=%d\r\n" % (len(piece), i) + piece + b"\r\n"
    return out + b"0\r\n" + trailers + b"\r\n"


INDEX = (b'<html><a href="/close.html">close</a> <img src="/huge.html">'
         b'<a href="/chunked2.html">')
ANSWERS = {
    "/index.html": b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n"
                   b"Connection: keep-alive\r\n\r\n"
                   + chunked([INDEX[:17], INDEX[17:40], INDEX[40:]], b"X-Check: done\r\nX-More: yes\r\n"),
    "/chunked2.html": b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n"
                      + chunked([b"<a href=", b'"/from-chunks.gif"', b">" + b"x" * 70000]),
    "/close.html": b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
                   + b"y" * 9000 + b'<a href="/after-close.gif">',
    "/huge.html": b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n"
                  b"200001\r\n" + b'<a href="/never.gif">' + b"z" * 100,
}
ANSWERS["/slow.html"] = (b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 29\r\n"
                        b"Connection: keep-alive\r\n\r\n<a href=\"/late-link.gif\">x</a>")
ANSWERS["/fast.html"] = (b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 29\r\n"
                        b"Connection: keep-alive\r\n\r\n<a href=\"/fast-link.gif\">x</a>")
CLOSE_AFTER = {"/close.html", "/huge.html"}


def serve(conn):
    with conn:
        data = b""
        while True:
            got = read_head(conn, data)
            if got is None:
                return
            head, data = got
            lines = head.decode("latin-1").split("\r\n")
            with lock, open(log_path, "a") as log:
                log.write(" | ".join(lines) + "\n")
            target = lines[0].split(" ")[1]
            if target == "/slow.html":
                time.sleep(3)  # past the agent's read time-out
            if target == "/stalled.html":
                time.sleep(30)  # past the agent's end
            answer = ANSWERS.get(target)
            if answer is None:
                answer = (b"HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\nContent-Length: 6\r\n"
                          b"Connection: keep-alive\r\n\r\nGIF89a")
            conn.sendall(answer)
            if target in CLOSE_AFTER:
                return


serve_forever(serve)

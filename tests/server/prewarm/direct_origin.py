"""An origin for the agent's direct mode: answers by path with bodies that
are chunked (extensions, trailers), delimited by the close, or carry a chunk
over 2 MiB. Logs each request head to the file named first; prints "PORT n"."""
import socket
import sys
import threading
import time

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
            while b"\r\n\r\n" not in data:
                more = conn.recv(65536)
                if not more:
                    return
                data += more
            head, data = data.split(b"\r\n\r\n", 1)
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


listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(16)
print("PORT %d" % listener.getsockname()[1], flush=True)
while True:
    client, _ = listener.accept()
    threading.Thread(target=serve, args=(client,), daemon=True).start()

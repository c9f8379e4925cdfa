"""A proxy whose idle time-out is nil: it answers each request with a kept-alive
answer and then closes the connection, as a proxy does whose idle time-out ran
out before the client's next request. A target ending in "/unanswered.gif" gets
the close without an answer. Logs each request line to the file named first;
prints "PORT n"."""
import sys
import threading

from loopback_server import read_head, serve_forever

log_path = sys.argv[1]
lock = threading.Lock()


def serve(conn):
    with conn:
        got = read_head(conn)
        if got is None:
            return
        line = got[0].split(b"\r\n", 1)[0].decode("latin-1")
        with lock, open(log_path, "a") as log:
            log.write(line + "\n")
        if line.split(" ")[1].endswith("/unanswered.gif"):
            return
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\nContent-Length: 6\r\n"
                     b"Connection: keep-alive\r\n\r\nGIF89a")


serve_forever(serve)

"""The listener the scripted peers of these tests share: a socket on
127.0.0.1 with a port the kernel picks, announced as "PORT n" on standard
output, and a thread per connection running `serve(conn)`; and the reading of
a request's head."""
import socket
import threading


def serve_forever(serve):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve, args=(client,), daemon=True).start()


def read_head(conn, data=b""):
    """Reads on from data until a request head ends: (head, what came after it),
    or None once the peer has closed first."""
    while b"\r\n\r\n" not in data:
        more = conn.recv(65536)
        if not more:
            return None
        data += more
    head, rest = data.split(b"\r\n\r\n", 1)
    return head, rest

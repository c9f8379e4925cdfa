"""A scripted TCP peer for Socket scripts: listens on ADDRESS:PORT, prints
"ready", serves one connection (or --accept N in turn): sends each chunk
(hex) in one write and pauses a moment after it; a chunk "wait" instead waits
for one line from the client. Then, with --close, closes at once, else reads until the
client closes. Prints the bytes it received, in hex, as its last line."""
import argparse
import socket
import time

parser = argparse.ArgumentParser()
parser.add_argument("--address", default="127.0.0.1")
parser.add_argument("--port", type=int, required=True)
parser.add_argument("--close", action="store_true")
parser.add_argument("--accept", type=int, default=1)
parser.add_argument("chunks", nargs="*")
options = parser.parse_args()

listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind((options.address, options.port))
listener.listen(4)
print("ready", flush=True)
received = b""
for _ in range(options.accept):
    connection, _ = listener.accept()
    connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    for chunk in options.chunks:
        if chunk == "wait":
            while b"\n" not in received:
                piece = connection.recv(4096)
                if not piece:
                    break
                received += piece
            received = received.replace(b"\n", b"|", 1)
            continue
        connection.sendall(bytes.fromhex(chunk))
        time.sleep(0.2)
    if not options.close:
        while True:
            try:
                piece = connection.recv(4096)
            except OSError:
                break
            if not piece:
                break
            received += piece
    connection.close()
print(received.replace(b"|", b"\n").hex(), flush=True)

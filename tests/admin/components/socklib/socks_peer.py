"""A scripted SOCKS 4 server on 127.0.0.1:1080 for one connection: it prints
the request's bytes in hex, answers with the reply given in hex (and any
trailing data right behind it, in the same write), then closes."""
import socket
import sys

reply = bytes.fromhex(sys.argv[1])
listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 1080))
listener.listen(1)
print("ready", flush=True)
connection, _ = listener.accept()
request = b""
while len(request) < 9 or request[-1] != 0:
    piece = connection.recv(256)
    if not piece:
        break
    request += piece
print(request.hex(), flush=True)
connection.sendall(reply)
connection.shutdown(socket.SHUT_WR)
while connection.recv(256):
    pass
connection.close()

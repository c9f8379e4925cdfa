"""An origin for the proxy host's tests that holds every answer until COUNT
requests wait at once, or 60 seconds have passed, and then answers them all.
GET /release-reason says which came first ("count" or "time"); any other GET
is answered "held ok". Usage: held_origin.py ADDRESS COUNT. Prints "port N"
once it listens."""
import http.server
import sys
import threading
import time

COUNT = int(sys.argv[2])
lock = threading.Condition()
waiting = 0
released = None


def hold():
    global waiting, released
    with lock:
        waiting += 1
        if waiting >= COUNT and released is None:
            released = "count"
            lock.notify_all()
        deadline = time.monotonic() + 60
        while released is None:
            left = deadline - time.monotonic()
            if left <= 0:
                released = "time"
                lock.notify_all()
                break
            lock.wait(left)


class Held(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        if self.path.endswith("/release-reason"):
            with lock:
                body = (released or "none").encode()
        else:
            hold()
            body = b"held ok"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer((sys.argv[1], 0), Held)
server.daemon_threads = True
print("port %d" % server.server_address[1], flush=True)
server.serve_forever()

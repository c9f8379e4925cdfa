"""An origin for the proxy host's tests: answers every request with its
request line, its headers and the length and SHA-256 of its body. Prints
"port N" once it listens on 127.0.0.1."""
import hashlib
import http.server
import sys


class Echo(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0], 16)
                if size == 0:
                    self.rfile.readline()
                    break
                body += self.rfile.read(size)
                self.rfile.readline()
        else:
            body = self.rfile.read(length) if length else b""
        lines = [self.requestline] + ["%s: %s" % (k, v) for k, v in self.headers.items()]
        lines += ["body-length: %d" % len(body), "body-sha256: %s" % hashlib.sha256(body).hexdigest(), ""]
        reply = "\n".join(lines).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(reply)))
        self.send_header("X-Origin", "echo")
        self.end_headers()
        self.wfile.write(reply)

    do_GET = do_POST = do_PUT = do_HEAD = answer

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Echo)
print("port %d" % server.server_address[1], flush=True)
server.serve_forever()

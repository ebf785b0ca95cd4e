#!/usr/bin/env python3
"""Stand-in for the vendor's update endpoint, over HTTPS.

usage: update_standin.py DIR CERT KEY

Prints the port it listens on (127.0.0.1) as its first line. Every request's
path and query is appended as one line to DIR/requests.log.

GET /api/update      answers DIR/check: a first line with the status, the
                     rest as the JSON body.
GET /files/NAME      DIR/files/NAME with status 200, or 404.
GET /oversized       announces 600 MiB, sends a few bytes and closes.
GET /short           announces 1000 bytes, sends 10 and closes.
"""
import http.server
import os
import shutil
import ssl
import sys
import threading

ROOT, CERT, KEY = sys.argv[1:4]
LOCK = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, body, ctype="application/octet-stream", length=None):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body) if length is None else length))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def do_GET(self):
        with LOCK, open(os.path.join(ROOT, "requests.log"), "a") as log:
            log.write(self.path + "\n")
        path = self.path.split("?", 1)[0]
        if path == "/api/update":
            with open(os.path.join(ROOT, "check"), "rb") as f:
                status, _, body = f.read().partition(b"\n")
            self.send(int(status), body, "application/json")
        elif path.startswith("/files/"):
            name = os.path.basename(path[len("/files/"):])
            try:
                f = open(os.path.join(ROOT, "files", name), "rb")
            except OSError:
                self.send(404, b"not found", "text/plain")
                return
            with f:
                self.send(200, b"", length=os.fstat(f.fileno()).st_size)
                shutil.copyfileobj(f, self.wfile, 1 << 20)
        elif path == "/oversized":
            self.send(200, b"\x7fELF", length=600 << 20)
            self.close_connection = True
        elif path == "/short":
            self.send(200, b"\x7fELF\x02\x01\x01\x00\x00\x00", length=1000)
            self.close_connection = True
        else:
            self.send(404, b"not found", "text/plain")


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(CERT, KEY)
server.socket = ctx.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()

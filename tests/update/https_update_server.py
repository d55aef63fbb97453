#!/usr/bin/python3
"""A small HTTPS server on 127.0.0.1 for the update tests.

Serves the files below --root. A POST is answered with the file at its path (the manifest);
every request is logged as one line "METHOD PATH BODY" to --log. Paths starting with /cut/ send
the full Content-Length but only half of the body and then close; /stall/ waits --stall seconds
before answering. The chosen port is written to --port-file once the server listens.
"""
import argparse
import http.server
import os
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def _log(self, body=b""):
        with self.server.log_lock:
            with open(self.server.log_path, "a", encoding="utf-8") as log:
                log.write("%s %s %s\n" % (self.command, self.path, body.decode("utf-8", "replace")))

    def _serve(self, path):
        cut = False
        if path.startswith("/cut/"):
            cut = True
            path = path[4:]
        if path.startswith("/stall/"):
            time.sleep(self.server.stall)
            path = path[6:]
        local = os.path.normpath(os.path.join(self.server.root, urllib.parse.unquote(path).lstrip("/")))
        if not local.startswith(self.server.root + os.sep) or not os.path.isfile(local):
            body = b"<html><body>404 Not Found</body></html>"
            self.send_response(404)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        with open(local, "rb") as f:
            data = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(data)))
        if cut:
            self.send_header("Connection", "close")
        self.end_headers()
        if cut:
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        self.wfile.write(data)

    def do_GET(self):
        self._log()
        self._serve(urllib.parse.urlsplit(self.path).path)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        self._log(body)
        self._serve(urllib.parse.urlsplit(self.path).path)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--root", required=True)
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--port-file", required=True)
    p.add_argument("--stall", type=float, default=30.0)
    a = p.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    server.root = os.path.realpath(a.root)
    server.log_path = a.log
    server.log_lock = threading.Lock()
    server.stall = a.stall
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(a.cert, a.key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    tmp = a.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, a.port_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())

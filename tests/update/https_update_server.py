#!/usr/bin/python3
"""A small HTTPS server on 127.0.0.1 for the update tests.

Serves the files below --root. A POST is answered with the file at its path (the manifest);
every request is logged as one line "METHOD PATH BODY" to --log. Paths starting with /cut/ send
the full Content-Length but only half of the body and then close; /stall/ waits --stall seconds
before answering; /huge/ declares a length of 10 GiB and sends a few bytes; /chunked/ sends the
file without a length, in chunks. The chosen port is
written to --port-file once the server listens.

The cloud document service lives here too: POST /i.aspx with the form field "param" and
GET /ppt.aspx?param=... carry Base64 request texts signed with the secret in --cloud-dir/secret.
Each is checked and its log line ends in " VALID" or " INVALID"; /i.aspx answers
{"time": <--cloud-dir/time>} and /ppt.aspx serves --cloud-dir/page.html.
"""
import base64
import hashlib
import json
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

    def _log(self, body=b"", verdict=""):
        with self.server.log_lock:
            with open(self.server.log_path, "a", encoding="utf-8") as log:
                log.write("%s %s %s%s\n" % (self.command, self.path, body.decode("utf-8", "replace"), verdict))

    def _cloud_file(self, name):
        try:
            with open(os.path.join(self.server.cloud_dir, name), "rb") as f:
                return f.read()
        except (OSError, TypeError):
            return b""

    def _cloud_check(self, param, kind, time_value):
        """Whether the Base64 request text is signed as the service expects."""
        try:
            text = base64.b64decode(param.encode("ascii"), validate=True).decode("utf-8")
        except Exception:
            return False
        fields = dict(urllib.parse.parse_qsl(text, keep_blank_values=True))
        secret = self._cloud_file("secret").decode("utf-8")
        sign_input = secret + "appid" + fields.get("appid", "") + "type" + kind
        if kind == "up":
            if fields.get("t") != time_value:
                return False
            sign_input += "t" + fields["t"]
        expected = hashlib.md5(sign_input.encode("utf-8")).hexdigest()
        return fields.get("appid") == "trvapp1001" and fields.get("type") == kind and fields.get("sign") == expected

    def _answer(self, status, body, ctype="text/html; charset=utf-8"):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def _cloud(self, method, path, query, body):
        time_value = self._cloud_file("time").decode("utf-8")
        if method == "POST" and path == "/i.aspx":
            form = urllib.parse.parse_qs(body.decode("ascii", "replace"), keep_blank_values=True)
            ok = self._cloud_check(form.get("param", [""])[0], "t", time_value)
            self._log(body, " VALID" if ok else " INVALID")
            reply = json.dumps({"time": " " + time_value + " "}) if ok else json.dumps({"error": "sign"})
            self._answer(200, reply.encode("utf-8"), "application/json")
            return True
        if method == "GET" and path == "/ppt.aspx":
            param = urllib.parse.parse_qs(query, keep_blank_values=True).get("param", [""])[0]
            ok = self._cloud_check(param, "up", time_value)
            self._log(b"", " VALID" if ok else " INVALID")
            page = self._cloud_file("page.html") if ok else b"<html><body>bad signature</body></html>"
            self._answer(200 if ok else 403, page)
            return True
        return False

    def _serve(self, path):
        if path.startswith("/huge/"):
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(10 << 30))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(b"\x89PNG\r\n\x1a\n" + b"x" * 1000)
            self.wfile.flush()
            self.close_connection = True
            return
        chunked = False
        if path.startswith("/chunked/"):
            chunked = True
            path = path[8:]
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
        # Pages are pages to a browser; everything else is a file to download.
        page = local.endswith((".php", ".html"))
        self.send_header("Content-Type", "text/html; charset=utf-8" if page else "application/octet-stream")
        if chunked:
            # No length of its own: the body comes in chunks of at most 64 KiB.
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i in range(0, len(data), 65536):
                piece = data[i:i + 65536]
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
            return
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
        parts = urllib.parse.urlsplit(self.path)
        if self._cloud("GET", parts.path, parts.query, b""):
            return
        self._log()
        self._serve(parts.path)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        parts = urllib.parse.urlsplit(self.path)
        if self._cloud("POST", parts.path, parts.query, body):
            return
        self._log(body)
        self._serve(parts.path)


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
    p.add_argument("--cloud-dir", default=None)
    a = p.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    server.root = os.path.realpath(a.root)
    server.log_path = a.log
    server.log_lock = threading.Lock()
    server.stall = a.stall
    server.cloud_dir = a.cloud_dir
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

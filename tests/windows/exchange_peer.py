#!/usr/bin/env python3
"""A stand-in exchange server for the Windows test under Wine.

    exchange_peer.py PORT OUT_DIR TEXT PASSWORD

The first poll of an active key is answered with a document to sign (TEXT, sent as UTF-8
text, and PASSWORD); every other poll with "Idle". The posted result's body is written to
OUT_DIR/exchange-result.txt, the polls' query strings to OUT_DIR/exchange-requests.txt.
"""
import http.server
import os
import sys
import urllib.parse

PORT, OUT, TEXT, PASSWORD = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
handed_out = False


class Peer(http.server.BaseHTTPRequestHandler):
    def answer(self, body):
        data = body.encode("utf-8")
        self.send_response(200)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_request_line(self):
        with open(os.path.join(OUT, "exchange-requests.txt"), "a", encoding="utf-8") as f:
            f.write(self.command + " " + urllib.parse.unquote(self.path) + "\n")

    def do_GET(self):
        global handed_out
        self.log_request_line()
        query = urllib.parse.parse_qs(urllib.parse.urlparse(self.path).query)
        if query.get("State") == ["Active"] and not handed_out:
            handed_out = True
            self.answer("FORSIGNING\r\n" + TEXT + "\r\n" + PASSWORD + "\r\n")
        else:
            self.answer("Idle\r\n")

    def do_POST(self):
        self.log_request_line()
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        query = urllib.parse.parse_qs(urllib.parse.urlparse(self.path).query)
        name = "exchange-result.txt" if query.get("DataVersion") == ["2"] else "exchange-error.txt"
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(body)
        self.answer("Idle\r\n")

    def log_message(self, *args):
        pass


http.server.HTTPServer(("127.0.0.1", PORT), Peer).serve_forever()

#!/usr/bin/env python3
"""Serves a folder on 127.0.0.1 for scripts/bench-web.sh and keeps what the
page posts to /result in a file.

    serve.py FOLDER RESULT_FILE    prints the port it listens on, then serves
"""
import functools
import http.server
import os
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        if self.path == "/result":
            with open(sys.argv[2] + ".part", "wb") as f:
                f.write(body)
            # Whole or not there: the script waits for the name.
            os.replace(sys.argv[2] + ".part", sys.argv[2])
        self.send_response(204)
        self.end_headers()

    def log_message(self, *args):
        pass

Handler.extensions_map[".wasm"] = "application/wasm"
server = http.server.ThreadingHTTPServer(
    ("127.0.0.1", 0), functools.partial(Handler, directory=sys.argv[1]))
print(server.server_address[1], flush=True)
server.serve_forever()

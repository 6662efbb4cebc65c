#!/usr/bin/env python3
"""Serves the sample page's folder on the loopback address, with the headers that keep every
other page from framing it (a framed page could be made to start reads the user never asked
for), and the kit's JavaScript client under /idreader-client/.

  serve.py [--bind ADDRESS] PORT
"""
import argparse
import functools
import http.server
import os
import urllib.parse

# frame-ancestors cannot be set from a <meta> policy: it takes the server's header.
HEADERS = {
    "Content-Security-Policy": "frame-ancestors 'none'",
    "X-Frame-Options": "DENY",
    "X-Content-Type-Options": "nosniff",
}


# The client's folder lies at the same place relative to this file in the source tree and in an
# install (share/doc/.../examples/web and .../javascript).
CLIENT_URL = "/idreader-client/"
CLIENT_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "javascript", "idreader-client")
CLIENT_FILES = ("idreader-client.js", "idreader-client.d.ts")


class PageHandler(http.server.SimpleHTTPRequestHandler):
    def translate_path(self, path):
        if path.startswith(CLIENT_URL):
            # The client's own files by name, nothing else of the tree.
            name = urllib.parse.unquote(path[len(CLIENT_URL):].split("?", 1)[0].split("#", 1)[0])
            return os.path.join(CLIENT_DIR, name if name in CLIENT_FILES else "missing")
        return super().translate_path(path)

    def end_headers(self):
        for name, value in HEADERS.items():
            self.send_header(name, value)
        super().end_headers()


def serve(port, bind="127.0.0.1", directory=os.path.dirname(os.path.abspath(__file__)), handler=PageHandler):
    """A threading server for the folder; the caller runs serve_forever()."""
    return http.server.ThreadingHTTPServer((bind, port), functools.partial(handler, directory=directory))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("port", type=int)
    args = parser.parse_args()
    server = serve(args.port, args.bind)
    print("serving http://%s:%d/index.html" % (args.bind, server.server_address[1]), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

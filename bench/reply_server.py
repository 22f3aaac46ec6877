#!/usr/bin/env python3
"""A loopback platform for the reply benchmarks: answers every GET with a
file, chosen by the path's last segment (versions -> the versions file, else
the details file), sent with sendfile so the server is not the bottleneck.
With ENCODING (e.g. gzip) the files are sent as they are, labelled with that
Content-Encoding: the files must hold bytes already encoded.

Usage: reply_server.py PORT_FILE DETAILS_FILE VERSIONS_FILE [ENCODING]
Writes the chosen port to PORT_FILE and serves until killed."""
import os
import sys

from loopback import serve_forever


def serve(conn, files):
    with conn:
        buf = b""
        while True:
            while b"\r\n\r\n" not in buf:
                chunk = conn.recv(65536)
                if not chunk:
                    return
                buf += chunk
            head, buf = buf.split(b"\r\n\r\n", 1)
            line = head.split(b"\r\n", 1)[0].decode()
            path = line.split(" ")[1].split("?")[0]
            name = files["versions"] if path.endswith("/versions") else files["details"]
            size = os.path.getsize(name)
            encoding = b"Content-Encoding: %s\r\n" % files["encoding"].encode() if files["encoding"] else b""
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n%s"
                         b"Content-Length: %d\r\n\r\n" % (encoding, size))
            with open(name, "rb") as f:
                conn.sendfile(f)


def main():
    port_file, details, versions = sys.argv[1:4]
    encoding = sys.argv[4] if len(sys.argv) > 4 else ""
    serve_forever(port_file, serve, {"details": details, "versions": versions, "encoding": encoding})


main()

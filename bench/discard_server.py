#!/usr/bin/env python3
"""A loopback platform for the upload benchmark: reads every request body
(Content-Length or chunked, answering Expect: 100-continue), throws it away
and answers 201 with the number of body bytes it read.

Usage: discard_server.py PORT_FILE
Writes the chosen port to PORT_FILE and serves until killed."""
import sys

from loopback import serve_forever


class Reader:
    """Buffered reads that move a position instead of shifting the buffer,
    so skipping many small chunks costs no copying."""

    def __init__(self, conn):
        self.conn = conn
        self.buf = b""
        self.pos = 0

    def fill(self):
        chunk = self.conn.recv(1 << 20)
        if not chunk:
            raise EOFError
        self.buf = self.buf[self.pos:] + chunk
        self.pos = 0

    def line(self):
        while True:
            at = self.buf.find(b"\r\n", self.pos)
            if at >= 0:
                out = self.buf[self.pos:at]
                self.pos = at + 2
                return out
            self.fill()

    def skip(self, n):
        while n > 0:
            if self.pos >= len(self.buf):
                self.fill()
            take = min(n, len(self.buf) - self.pos)
            self.pos += take
            n -= take


def serve(conn):
    with conn:
        r = Reader(conn)
        try:
            while True:
                request = r.line()
                headers = {}
                while True:
                    h = r.line()
                    if not h:
                        break
                    k, _, v = h.partition(b":")
                    headers[k.strip().lower()] = v.strip().lower()
                if headers.get(b"expect") == b"100-continue":
                    conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
                got = 0
                if headers.get(b"transfer-encoding") == b"chunked":
                    while True:
                        size = int(r.line().split(b";")[0], 16)
                        if size == 0:
                            while r.line():
                                pass
                            break
                        r.skip(size + 2)
                        got += size
                else:
                    got = int(headers.get(b"content-length", b"0"))
                    r.skip(got)
                body = b'{"bytes":%d}' % got
                conn.sendall(b"HTTP/1.1 201 Created\r\nContent-Type: application/json\r\n"
                             b"Content-Length: %d\r\n\r\n%s" % (len(body), body))
                if not request:
                    return
        except (EOFError, ConnectionError, ValueError):
            return


def main():
    serve_forever(sys.argv[1], serve)


if __name__ == "__main__":
    main()

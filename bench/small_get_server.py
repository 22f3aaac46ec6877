#!/usr/bin/env python3
"""A loopback platform for the small-GET benchmark, built so that it adds as
little as possible to each call: one thread and one event loop (no thread
started per connection), the whole reply (status line, headers and body)
prepared once and sent in one write, and TCP_NODELAY, so no reply waits for
an acknowledgement of an earlier segment (the 40 ms Nagle / delayed-ACK
stall a reply sent as two writes meets on a kept-alive connection).

Every request is answered with the same file, whatever its method or path.

Usage: small_get_server.py PORT_FILE REPLY_FILE
Writes the chosen port to PORT_FILE and serves until killed."""
import selectors
import socket
import sys


def main():
    port_file, reply_file = sys.argv[1:3]
    with open(reply_file, "rb") as f:
        body = f.read()
    reply = (b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
             b"Content-Length: %d\r\n\r\n" % len(body)) + body

    sel = selectors.DefaultSelector()
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(128)
    listener.setblocking(False)
    sel.register(listener, selectors.EVENT_READ, None)
    with open(port_file, "w") as f:
        f.write(str(listener.getsockname()[1]))

    pending = {}  # connection -> bytes of a request not yet complete
    while True:
        for key, _ in sel.select():
            if key.data is None:
                conn, _ = listener.accept()
                conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                conn.setblocking(False)
                sel.register(conn, selectors.EVENT_READ, True)
                pending[conn] = b""
                continue
            conn = key.fileobj
            try:
                chunk = conn.recv(65536)
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                chunk = b""
            if not chunk:
                sel.unregister(conn)
                del pending[conn]
                conn.close()
                continue
            buf = pending[conn] + chunk
            # Requests carry no body here (GETs); answer each complete head.
            while b"\r\n\r\n" in buf:
                _, buf = buf.split(b"\r\n\r\n", 1)
                conn.setblocking(True)
                conn.sendall(reply)
                conn.setblocking(False)
            pending[conn] = buf


main()

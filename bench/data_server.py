#!/usr/bin/env python3
"""A loopback platform for the instance data benchmark: every GET is
answered with one file (sent with sendfile), every PUT or PATCH has its body
read and is answered with a short acknowledgement.

Usage: data_server.py PORT_FILE GET_FILE
Writes the chosen port to PORT_FILE and serves until killed."""
import os
import sys

from loopback import serve_forever

ACK = b'{"updated_at":"2024-05-02T09:00:01Z"}'


def serve(conn, name):
    with conn:
        # A bytearray grows in place; appending to bytes would copy the
        # whole upload on every chunk and time the server, not the client.
        buf = bytearray()
        while True:
            while b"\r\n\r\n" not in buf:
                chunk = conn.recv(1 << 20)
                if not chunk:
                    return
                buf += chunk
            head, buf = buf.split(b"\r\n\r\n", 1)
            lines = head.split(b"\r\n")
            method = lines[0].split(b" ")[0]
            length = 0
            for line in lines[1:]:
                k, _, v = line.partition(b":")
                if k.strip().lower() == b"content-length":
                    length = int(v.strip())
            while len(buf) < length:
                chunk = conn.recv(1 << 20)
                if not chunk:
                    return
                buf += chunk
            del buf[:length]
            if method == b"GET":
                size = os.path.getsize(name)
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                             b"Content-Length: %d\r\n\r\n" % size)
                with open(name, "rb") as f:
                    conn.sendfile(f)
            else:
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                             b"Content-Length: %d\r\n\r\n%s" % (len(ACK), ACK))


def main():
    port_file, name = sys.argv[1:3]
    serve_forever(port_file, serve, name)


main()

"""What the threaded bench servers share: a listening socket on a free
loopback port, the port written where the bench script waits for it, and
one thread per connection, each without Nagle's delay."""
import socket
import threading


def serve_forever(port_file, serve, *args):
    """Calls serve(conn, *args) on a thread of its own for every connection."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(64)
    with open(port_file, "w") as f:
        f.write(str(s.getsockname()[1]))
    while True:
        conn, _ = s.accept()
        # As production servers do: a reply written in two sends (headers,
        # then the body by sendfile) is not held back by Nagle's algorithm
        # until the client's delayed acknowledgement of the first.
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=serve, args=(conn, *args), daemon=True).start()

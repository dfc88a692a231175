#!/usr/bin/python3
"""A local pyftpdlib server for the upload tests and benchmarks.

Serves ROOT on 127.0.0.1 to one user with full rights, active mode allowed. Prints
"PORT <n>" once it listens and stops when its standard input is closed, so it never
outlives the process that started it.
"""
import argparse
import logging
import os
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password-file", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--buffer", type=int, default=65536,
                        help="receive buffer of a data connection, in bytes")
    args = parser.parse_args()

    with open(args.password_file, encoding="utf-8") as f:
        password = f.readline().rstrip("\r\n")

    logging.basicConfig(level=logging.ERROR)
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, password, args.root, perm="elradfmwMT")

    class Dtp(DTPHandler):
        ac_in_buffer_size = args.buffer

    class Handler(FTPHandler):
        dtp_handler = Dtp
        banner = "Varnock test server ready."

    Handler.authorizer = authorizer
    server = FTPServer(("127.0.0.1", args.port), Handler)
    server.max_cons = 64
    print("PORT %d" % server.address[1], flush=True)

    def watch_stdin():
        sys.stdin.buffer.read()
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    server.serve_forever(handle_exit=False)


if __name__ == "__main__":
    main()

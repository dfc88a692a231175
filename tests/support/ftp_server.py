#!/usr/bin/python3
"""A local pyftpdlib server for the upload tests and benchmarks.

Serves ROOT on 127.0.0.1 (or --host) to one user with full rights, active and passive mode
allowed; with --tls, explicit TLS is required on the control and every data connection.
Prints "PORT <n>" once it listens and stops when its standard input is closed, so it never
outlives the process that started it.

With --log, what the server saw goes to that file, one line each: "CMD <command>" (the
password hidden) and "DATA PLAIN" or "DATA TLS reused=<0|1>" for each data connection, each
written before the server answers.
"""
import argparse
import logging
import os
import sys
import threading

try:
    from OpenSSL import SSL
except ImportError:  # only --tls needs it
    SSL = None

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler, TLS_DTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password-file", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--buffer", type=int, default=65536,
                        help="receive buffer of a data connection, in bytes")
    parser.add_argument("--host", default="127.0.0.1", help="address to listen on")
    parser.add_argument("--tls", help="PEM file holding the certificate and its key")
    parser.add_argument("--log", help="file that records what the server saw")
    parser.add_argument("--masquerade",
                        help="address that PASV replies name (a server behind NAT)")
    parser.add_argument("--no-epsv", action="store_true", help="answer EPSV with 502")
    args = parser.parse_args()

    log_file = open(args.log, "a", buffering=1, encoding="utf-8") if args.log else None

    def note(line):
        if log_file:
            log_file.write(line + "\n")

    with open(args.password_file, encoding="utf-8") as f:
        password = f.readline().rstrip("\r\n")

    logging.basicConfig(level=logging.ERROR)
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, password, args.root, perm="elradfmwMT")

    base_dtp = TLS_DTPHandler if args.tls else DTPHandler
    base_handler = TLS_FTPHandler if args.tls else FTPHandler

    class Dtp(base_dtp):
        ac_in_buffer_size = args.buffer

        def __init__(self, sock, cmd_channel):
            super().__init__(sock, cmd_channel)
            if not getattr(cmd_channel, "_prot", False):
                note("DATA PLAIN")

        def handle_ssl_established(self):
            reused = SSL._lib.SSL_session_reused(self.socket._ssl)
            note("DATA TLS reused=%d" % reused)

    class Handler(base_handler):
        dtp_handler = Dtp
        banner = "Varnock test server ready."
        masquerade_address = args.masquerade

        def pre_process_command(self, line, cmd, arg):
            note("CMD PASS ***" if cmd == "PASS" else "CMD " + line)
            super().pre_process_command(line, cmd, arg)

        def ftp_EPSV(self, line):
            if args.no_epsv:
                self.respond("502 EPSV not implemented.")
            else:
                super().ftp_EPSV(line)

    if args.tls:
        Handler.certfile = args.tls
        Handler.tls_control_required = True
        Handler.tls_data_required = True

    Handler.authorizer = authorizer
    server = FTPServer((args.host, args.port), Handler)
    server.max_cons = 64
    print("PORT %d" % server.address[1], flush=True)

    def watch_stdin():
        sys.stdin.buffer.read()
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    server.serve_forever(handle_exit=False)


if __name__ == "__main__":
    main()

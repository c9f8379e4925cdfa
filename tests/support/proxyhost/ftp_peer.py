#!/usr/bin/python3
"""An FTP server for one test case, on pyftpdlib.

  ftp_peer.py --address A --root DIR --log FILE [--case CASE] [--listing FILE]

Cases:
  anonymous     anonymous logins over DIR (the default)
  alice         only the user alice with the password "secret"
  nobody        no user at all: every login is refused
  no-pasv       PASV and EPSV answered 502
  late-data     the first passive LIST answered 150, then 425
  other-host    227 replies name 10.9.8.7
  closed-port   227 replies name port 1, where nothing listens
  nt, vms       SYST says Windows_NT or VMS (PWD "C:\\" style or DISK:[DIR])
With --listing, LIST of a directory sends the file's lines instead of its own.
Every command line (PASS blanked) goes to the log, and OPEN and CLOSED for
each control connection; "listening PORT" is
printed once the server listens.
"""

import argparse
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--case", default="anonymous")
    parser.add_argument("--listing")
    args = parser.parse_args()
    log = open(args.log, "a", buffering=1)
    listing = None
    if args.listing:
        with open(args.listing, "rb") as f:
            listing = f.read()

    authorizer = DummyAuthorizer()
    if args.case == "alice":
        authorizer.add_user("alice", "secret", args.root, perm="elradfmw")
    elif args.case != "nobody":
        authorizer.add_anonymous(args.root, perm="elradfmw")

    class Handler(FTPHandler):
        list_refused = False
        passive_used = False

        def on_connect(self):
            log.write("OPEN\n")

        def on_disconnect(self):
            log.write("CLOSED\n")

        def pre_process_command(self, line, cmd, arg):
            log.write(("PASS ********" if cmd == "PASS" else line) + "\n")
            return super().pre_process_command(line, cmd, arg)

        def ftp_SYST(self, line):
            if args.case == "nt":
                self.respond("215 Windows_NT")
            elif args.case == "vms":
                self.respond("215 VMS OpenVMS V7.3 on node TEST")
            else:
                super().ftp_SYST(line)

        def ftp_PWD(self, line):
            if args.case == "vms":
                self.respond('257 "DISK$USER:[ANON]" is current directory.')
            else:
                super().ftp_PWD(line)

        def ftp_PASV(self, line):
            if args.case == "no-pasv":
                self.respond("502 Command not implemented.")
            elif args.case == "closed-port":
                self.respond("227 Entering Passive Mode (%s,0,1)." % args.address.replace(".", ","))
            else:
                self.passive_used = True
                super().ftp_PASV(line)

        def ftp_EPSV(self, line):
            self.respond("502 Command not implemented.")

        def ftp_LIST(self, path):
            if args.case == "late-data" and not Handler.list_refused and self.passive_used:
                Handler.list_refused = True
                self.respond("150 Here comes the directory listing.")
                self.respond("425 Can't open data connection.")
                return
            if listing is not None and self.fs.isdir(path):
                self.push_dtp_data(listing, isproducer=False, cmd="LIST")
                return
            super().ftp_LIST(path)

    Handler.authorizer = authorizer
    Handler.banner = "pyftpdlib ready."
    Handler.permit_foreign_addresses = False
    if args.case == "other-host":
        Handler.masquerade_address = "10.9.8.7"
    server = FTPServer((args.address, 0), Handler)
    print("listening %d" % server.socket.getsockname()[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())

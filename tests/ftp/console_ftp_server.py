#!/usr/bin/python3
"""An FTP server that behaves as an original Xbox's dashboards serve FTP, for the tests.

Passive mode is refused (PASV and EPSV answer 502), so is SIZE, MLSD and MLST; one control
connection per client address; LIST in the Unix "ls -l" style or the DOS style (--dos); names are
the console's bytes, as they are on the wire and on the server's disk. Serves ROOT (holding E/UDATA/...)
as user xbox, password xbox. Prints the port it listens on, then serves until killed.

--control FILE makes faults on demand: the file holds "GENERATION CUT [STALL]"; whenever the
generation changes the command count starts over, the CUT-th command after that and every
later one close the connection unanswered (0: never; as a cable pulled out), and with STALL the server stops answering RETR (a console
that hangs mid-read).
"""
import argparse
import logging
import os
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


class DosFS(AbstractedFS):
    """LIST as DOS and Windows servers write it: date, time, <DIR> or the size, the name."""

    def format_list(self, basedir, listing, ignore_err=True):
        for name in listing:
            path = os.path.join(basedir, name)
            try:
                st = self.lstat(path)
            except OSError:
                if ignore_err:
                    continue
                raise
            stamp = time.strftime("%m-%d-%y  %I:%M%p", time.gmtime(st.st_mtime))
            size = "<DIR>         " if os.path.isdir(path) else "%14d" % st.st_size
            line = "%s       %s %s\r\n" % (stamp, size, name)
            yield line.encode("utf8", self.cmd_channel.unicode_errors)


class ConsoleHandler(FTPHandler):
    control = None
    generation = None
    count = 0

    def _refuse(self, line):
        self.respond("502 Command not implemented.")

    ftp_PASV = ftp_EPSV = ftp_SIZE = ftp_MLSD = ftp_MLST = _refuse

    def _faults(self):
        if not ConsoleHandler.control or not os.path.exists(ConsoleHandler.control):
            return 0, False
        with open(ConsoleHandler.control) as f:
            words = f.read().split()
        if not words:
            return 0, False
        if words[0] != ConsoleHandler.generation:
            ConsoleHandler.generation = words[0]
            ConsoleHandler.count = 0
        return int(words[1]) if len(words) > 1 else 0, len(words) > 2

    def pre_process_command(self, line, cmd, arg):
        cut, stall = self._faults()
        ConsoleHandler.count += 1
        if cut and ConsoleHandler.count >= cut:
            self.close()
            return
        if stall and cmd == "RETR":
            return  # never answered
        FTPHandler.pre_process_command(self, line, cmd, arg)


def main():
    logging.basicConfig(level=logging.CRITICAL)
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--dos", action="store_true")
    parser.add_argument("--control")
    parser.add_argument("--password", default="xbox")
    args = parser.parse_args()
    authorizer = DummyAuthorizer()
    authorizer.add_user("xbox", args.password, args.root, perm="elradfmw")
    ConsoleHandler.authorizer = authorizer
    # Bytes that are not UTF-8 pass through to the disk's names and back unchanged.
    ConsoleHandler.unicode_errors = "surrogateescape"
    ConsoleHandler.control = args.control
    ConsoleHandler.auth_failed_timeout = 0
    if args.dos:
        ConsoleHandler.abstracted_fs = DosFS
    server = FTPServer(("127.0.0.1", 0), ConsoleHandler)
    server.max_cons_per_ip = 1
    sys.stdout.write("%d\n" % server.socket.getsockname()[1])
    sys.stdout.flush()
    server.serve_forever(handle_exit=False)


if __name__ == "__main__":
    main()

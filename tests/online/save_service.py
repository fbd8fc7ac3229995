#!/usr/bin/python3
"""A small save service for the online tests: the configuration file, the search, locate-save,
add-record and complete-record requests, archive downloads over HTTP and uploads over FTP, all on
loopback at ports the system picks. Needs Debian's python3-pyftpdlib (run with /usr/bin/python3).

    save_service.py --root DIR --fixture FILE.json

Prints "READY <http port> <ftp port>" once both servers listen. FIXTURE holds
    {"databases": {"official": "...", "community": "..."},
     "accounts": [{"user", "password", "friendly", "email"}],
     "records": [{"id", "list", "region", "game_id", "game_name", "save_name", "comments",
                  "blocks", "rank", "date", "creator", "email", "file"}]}
where "file" names an archive below DIR/saves. Uploads land below DIR/ftp.

Test control (GET): /control/reset (also clears the request counts), /control/config?keys=N (only the first N keys),
/control/raw?path=NAME&body=TEXT (a fixed reply for config|select|locate|add|complete; without
body the fixed reply is dropped; "{LONG}" in it becomes as many x as &long=N says; at "{STALL}" the reply stops and
the connection stays silent), /control/hang?path=NAME (that request never gets an answer),
/control/ftpname?prefix=TEXT (what comes between the FTP host and the upload name),
/control/ftpbad?on=1 (hand out FTP credentials that the FTP server refuses), /control/big?bytes=N
(the locate reply points at an archive of N bytes), /control/ftpslow?bytes=N (the FTP server reads
uploads at about N bytes a second, in lots of at most N bytes, through small segments and a receive
window of at most 2 KB, so that the rest waits at the sender as over a slow link; 0 reads at full
speed again).
Hostile servers, for NAME as above or "save" (the archives below /saves/):
/control/drip?path=NAME&bytes=N&every=SECONDS (the reply comes N bytes at a time, one lot every
SECONDS, and after its end padding follows the same way for ever),
/control/html?path=NAME (a 200 reply that is a web page), /control/redirect?path=NAME&to=URL
(one 302 to URL; "{HTTP}" and "{HTTPS}" in it stand for this service's two bases). /trap.php counts as
"trap" and answers nothing useful: a redirect that should not be followed points there.
With --tls CERT KEY the same service also listens with TLS; "READY" then gives a third port. /stats counts requests; /last?path=NAME gives
the last request line of that kind, query included; /issued lists the FTP logins handed out;
/ftpreceived gives the bytes the FTP server has read from data connections since the last reset.

Nothing written to stdout or stderr carries a query string or a login: requests are logged by
path only, and the FTP server's own log is silenced.
"""

import argparse
import json
import logging
import os
import secrets
import shutil
import signal
import socket
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, PassiveDTP, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer

CONFIG_PATH = "/Ostrel/Ostrel_EU_ENG.txt"
ENDPOINTS = {
    "/select.php": "select",
    "/getsave.php": "locate",
    "/addrecord.php": "add",
    "/complete.php": "complete",
    "/register.php": "register",
}
CONFIG_KEYS = [
    ("SELECT_SAVES", "/select.php"),
    ("REGISTER_USER", "/register.php"),
    ("ADD_RECORD", "/addrecord.php"),
    ("COMPLETE_RECORD", "/complete.php"),
    ("GET_SAVE_URL", "/getsave.php"),
]


def form_encode(text):
    """Values travel form-encoded: blanks as "+", everything else unusual as %XX."""
    return urllib.parse.quote_plus(text.encode("latin-1", "replace"), safe="")


class Service:
    def __init__(self, root, fixture):
        self.root = root
        self.saves_dir = os.path.join(root, "saves")
        self.ftp_dir = os.path.join(root, "ftp")
        os.makedirs(self.saves_dir, exist_ok=True)
        os.makedirs(os.path.join(self.ftp_dir, "uploads"), exist_ok=True)
        self.databases = fixture.get("databases", {})
        self.accounts = {a["user"]: a for a in fixture.get("accounts", [])}
        self.records = list(fixture.get("records", []))
        self.pending = {}
        self.issued = []
        self.next_id = max([r["id"] for r in self.records] + [1000]) + 1
        self.lock = threading.Lock()
        self.stop = threading.Event()
        self.authorizer = DummyAuthorizer()
        self.http_port = 0
        self.https_port = 0
        self.ftp_port = 0
        self.reset()
        self.counts = {}
        self.last = {}

    def reset(self):
        self.config_keys = len(CONFIG_KEYS)
        self.raw = {}
        self.drip = {}
        self.html = set()
        self.redirect = {}
        self.hang = set()
        self.ftp_prefix = "/uploads/"
        self.ftp_bad = False
        self.big = None
        self.ftp_read_limit = 0
        self.ftp_received = 0

    def base(self):
        return "http://127.0.0.1:%d" % self.http_port

    def tls_base(self):
        return "https://127.0.0.1:%d" % self.https_port

    # --- replies -------------------------------------------------------------------------

    def config(self, tls=False):
        lines = ["; save service configuration", ""]
        base = self.tls_base() if tls else self.base()
        for key, path in CONFIG_KEYS[: self.config_keys]:
            lines.append("%s=%s%s" % (key, base, path))
        return "\r\n".join(lines) + "\r\n"

    def select(self, q):
        official = q.get("SAVE_OFFICIAL", "")
        region = q.get("SAVE_REGION", "")
        which = "official" if official == "1" else "community"
        with self.lock:
            found = [r for r in self.records if r["list"] == which and str(r["region"]) == region]
        out = ['DATABASE_NAME="%s"' % self.databases.get(which, which), "RECORD_COUNT=%d" % len(found)]
        for r in found:
            out += [
                "[SAVE]",
                "SAVE_ID=%d" % r["id"],
                'SAVE_NAME="%s"' % form_encode(r["save_name"]),
                'GAME_NAME="%s"' % form_encode(r["game_name"]),
                'SAVE_COMMENTS="%s"' % form_encode(r.get("comments", "")),
                "SAVE_BLOCKS=%d" % r.get("blocks", 0),
                "GAME_ID=%d" % r["game_id"],
                'USER_NAME_FRIENDLY="%s"' % form_encode(r.get("creator", "")),
                'USER_EMAIL="%s"' % form_encode(r.get("email", "")),
                "RANK=%d" % r.get("rank", 0),
                'SAVE_DATE="%s"' % r.get("date", ""),
                "[/SAVE]",
            ]
        return "\r\n".join(out) + "\r\n"

    def locate(self, q):
        if self.big is not None:
            return "SAVE_URL=%s/big.zip\r\nRECORD_COUNT=1\r\nFILE_SIZE=%d\r\n" % (self.base(), self.big)
        try:
            save_id = int(q.get("SAVE_ID", ""))
        except ValueError:
            save_id = None
        with self.lock:
            found = [r for r in self.records if r["id"] == save_id]
        if not found:
            return "RECORD_COUNT=0\r\n"
        name = found[0]["file"]
        size = os.path.getsize(os.path.join(self.saves_dir, name))
        return 'SAVE_URL="%s/saves/%s"\r\nRECORD_COUNT=1\r\nFILE_SIZE=%d\r\n' % (
            self.base(), urllib.parse.quote(name), size)

    def add(self, q):
        user = self.accounts.get(q.get("USER_NAME", ""))
        if not user or user["password"] != q.get("USER_PASSWORD"):
            return "ADD_SAVE=NO\r\nERROR_MSG=\"Unknown user name or wrong password\"\r\n"
        for key in ("GAME_NAME", "SAVE_NAME", "GAME_ID", "SAVE_HASH", "SAVE_BLOCKS", "SAVE_REGION", "RANDOM"):
            if key not in q:
                return "ADD_SAVE=NO\r\nERROR_MSG=\"Missing %s\"\r\n" % key
        with self.lock:
            record_id = self.next_id
            self.next_id += 1
            ftp_user = "up%d_%s" % (record_id, secrets.token_hex(4))
            ftp_password = secrets.token_hex(12)
            self.authorizer.add_user(ftp_user, ftp_password, self.ftp_dir, perm="w")
            self.issued.append((ftp_user, ftp_password))
            self.pending[record_id] = {
                "id": record_id,
                "list": "community",
                "region": int(q["SAVE_REGION"]),
                "game_id": int(q["GAME_ID"]),
                "game_name": q["GAME_NAME"],
                "save_name": q["SAVE_NAME"],
                "comments": q.get("SAVE_COMMENTS", ""),
                "blocks": int(q["SAVE_BLOCKS"]),
                "hash": int(q["SAVE_HASH"]),
                "rank": 0,
                "creator": user["friendly"],
                "email": user["email"],
                "upload": "uploads/%d.zip" % record_id,
            }
        if self.ftp_bad:
            ftp_password = "not-" + ftp_password
        return (
            "ADD_SAVE=YES\r\nRECORD_ID=%d\r\nFTP_FILENAME=ftp://127.0.0.1:%d%s%d.zip\r\n"
            "FTP_USERNAME=%s\r\nFTP_PASSWORD=\"%s\"\r\nUSER_EMAIL=%s\r\nUSER_NAME_FRIENDLY=\"%s\"\r\n"
            % (record_id, self.ftp_port, self.ftp_prefix, record_id, ftp_user, ftp_password,
               user["email"], user["friendly"])
        )

    def complete(self, q):
        try:
            record_id = int(q.get("SAVE_ID", ""))
        except ValueError:
            record_id = None
        with self.lock:
            record = self.pending.get(record_id)
            if record is None:
                return "SAVE_COMPLETE=0\r\nSAVE_MSG=\"No such record\"\r\n"
            uploaded = os.path.join(self.ftp_dir, record["upload"])
            if not os.path.isfile(uploaded):
                return "SAVE_COMPLETE=0\r\nSAVE_MSG=\"The save file never arrived\"\r\n"
            del self.pending[record_id]
            record["save_name"] = q.get("SAVE_NEW_NAME", record["save_name"])
            record["comments"] = q.get("SAVE_NEW_DESCRIPTION", record["comments"])
            record["date"] = time.strftime("%Y%m%d %H:%M:%S")
            record["file"] = "%d.zip" % record_id
            shutil.copyfile(uploaded, os.path.join(self.saves_dir, record["file"]))
            self.records.append(record)
        return "SAVE_COMPLETE=1\r\nSAVE_MSG=\"Thank you, your save is now online\"\r\n"


def make_handler(service):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def log_message(self, fmt, *args):
            # Path only: the add-record query carries the password.
            sys.stderr.write("save_service: %s %s\n" % (self.command, self.path.split("?", 1)[0]))

        def reply(self, body, status=200, content_type="text/plain"):
            data = body.encode("latin-1", "replace") if isinstance(body, str) else body
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            q = {k: v[-1] for k, v in urllib.parse.parse_qs(url.query, keep_blank_values=True,
                                                              encoding="latin-1").items()}
            if url.path.startswith("/control/"):
                return self.control(url.path[len("/control/"):], q)
            if url.path == "/stats":
                with service.lock:
                    body = "".join("%s=%d\r\n" % kv for kv in sorted(service.counts.items()))
                return self.reply(body)
            if url.path == "/ftpreceived":
                with service.lock:
                    return self.reply("%d" % service.ftp_received)
            if url.path == "/issued":
                # The FTP logins handed out, so that a test can check that none of them leaks.
                with service.lock:
                    return self.reply("".join("%s %s\r\n" % kv for kv in service.issued))
            if url.path == "/last":
                with service.lock:
                    return self.reply(service.last.get(q.get("path", ""), ""))
            if url.path == "/big.zip":
                return self.send_big(service.big or 0)
            if url.path.startswith("/saves/"):
                name = "save"
            elif url.path == "/trap.php":
                name = "trap"
            else:
                name = "config" if url.path == CONFIG_PATH else ENDPOINTS.get(url.path)
            if name is None:
                return self.reply("not found", 404)
            with service.lock:
                service.counts[name] = service.counts.get(name, 0) + 1
                service.last[name] = self.path
                # A redirect is sent once; the request it sends on is answered as usual.
                redirect = service.redirect.pop(name, None)
                html = name in service.html
                drip = service.drip.get(name)
            if redirect:
                self.send_response(302)
                self.send_header("Location", redirect.replace("{HTTP}", service.base())
                                 .replace("{HTTPS}", service.tls_base()))
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if html:
                return self.reply("<!DOCTYPE html>\n<html><body><h1>Welcome</h1>Please log in.</body></html>\n",
                                  content_type="text/html")
            if name == "trap":
                return self.reply("TRAPPED=1\r\n")
            if name == "save":
                save = os.path.basename(urllib.parse.unquote(url.path[len("/saves/"):]))
                path = os.path.join(service.saves_dir, save)
                if not save or not os.path.isfile(path):
                    return self.reply("not found", 404)
                with open(path, "rb") as f:
                    data = f.read()
                if drip:
                    return self.send_drip(data, *drip)
                return self.reply(data, content_type="application/zip")
            if drip:
                body = service.raw.get(name)
                if body is None:
                    body = service.config() if name == "config" else getattr(service, name)(q)
                return self.send_drip(body.encode("latin-1", "replace"), *drip)
            if name in service.hang:
                service.stop.wait(60)
                return
            if name in service.raw:
                body = service.raw[name]
                if "{STALL}" in body:
                    return self.send_then_stall(body.split("{STALL}", 1)[0])
                return self.reply(body)
            if name == "config":
                return self.reply(service.config(getattr(self.server, "is_tls", False)))
            if name == "register":
                return self.reply("REGISTERED=NO\r\n")
            return self.reply(getattr(service, name)(q))

        def send_then_stall(self, head):
            # A reply that breaks off: its first part, then silence until the test ends.
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.end_headers()
            self.wfile.write(head.encode("latin-1", "replace"))
            self.wfile.flush()
            service.stop.wait(60)

        def send_drip(self, data, lot, every):
            # Slowly, without a length, and never ending: after the body comes padding.
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.end_headers()
            try:
                at = 0
                while not service.stop.is_set():
                    chunk = data[at:at + lot] if at < len(data) else b"x" * lot
                    at += lot
                    self.wfile.write(chunk)
                    self.wfile.flush()
                    service.stop.wait(every)
            except (BrokenPipeError, ConnectionResetError):
                pass

        def send_big(self, size):
            self.send_response(200)
            self.send_header("Content-Type", "application/zip")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            block = b"\0" * 65536
            left = size
            try:
                while left > 0:
                    n = min(left, len(block))
                    self.wfile.write(block[:n])
                    left -= n
            except (BrokenPipeError, ConnectionResetError):
                pass

        def control(self, what, q):
            with service.lock:
                if what == "reset":
                    service.reset()
                    service.counts.clear()
                    service.last.clear()
                elif what == "config":
                    service.config_keys = int(q.get("keys", len(CONFIG_KEYS)))
                elif what == "raw":
                    if "body" in q:
                        # "{LONG}" stands for `long` x characters, too many for a request line.
                        service.raw[q["path"]] = q["body"].replace("{LONG}", "x" * int(q.get("long", "0")))
                    else:
                        service.raw.pop(q.get("path", ""), None)
                elif what == "hang":
                    service.hang.add(q["path"])
                elif what == "ftpname":
                    service.ftp_prefix = q.get("prefix", "/uploads/")
                elif what == "ftpbad":
                    service.ftp_bad = q.get("on", "1") == "1"
                elif what == "ftpslow":
                    service.ftp_read_limit = int(q.get("bytes", "0"))
                elif what == "big":
                    service.big = int(q["bytes"])
                elif what == "drip":
                    service.drip[q["path"]] = (int(q.get("bytes", "1")), float(q.get("every", "1")))
                elif what == "html":
                    service.html.add(q["path"])
                elif what == "redirect":
                    service.redirect[q["path"]] = q["to"]
                else:
                    return self.reply("unknown control", 404)
            return self.reply("OK\r\n")

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--fixture", required=True)
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    args = parser.parse_args()
    with open(args.fixture, encoding="utf-8") as f:
        fixture = json.load(f)

    logging.basicConfig(level=logging.WARNING)
    logging.getLogger("pyftpdlib").setLevel(logging.CRITICAL)
    service = Service(args.root, fixture)

    class SlowDTPHandler(ThrottledDTPHandler):
        # The limit in force when the data connection opens holds for that transfer.
        def __init__(self, sock, cmd_channel):
            self.read_limit = service.ftp_read_limit
            super().__init__(sock, cmd_channel)

        def recv(self, buffer_size):
            chunk = super().recv(buffer_size)
            with service.lock:
                service.ftp_received += len(chunk)
            return chunk

    class SlowLinkPassiveDTP(PassiveDTP):
        # A slow reader alone leaves the kernel taking a whole save at once, as one segment over
        # loopback: small segments and a small window keep the rest waiting at the sender, as a
        # slow link does. Set before listening (the 227 reply goes out before the constructor
        # returns), so that they hold from the data connection's start.
        def listen(self, num):
            if service.ftp_read_limit:
                self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, min(service.ftp_read_limit, 2048))
                self.socket.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, 536)
            return super().listen(num)

    ftp_handler = FTPHandler
    ftp_handler.dtp_handler = SlowDTPHandler
    ftp_handler.passive_dtp = SlowLinkPassiveDTP
    ftp_handler.authorizer = service.authorizer
    ftp_handler.auth_failed_timeout = 0.1
    ftp_handler.banner = "save service ready"
    ftp = FTPServer(("127.0.0.1", 0), ftp_handler)
    service.ftp_port = ftp.socket.getsockname()[1]

    httpd = ThreadingHTTPServer(("127.0.0.1", 0), make_handler(service))
    httpd.daemon_threads = True
    service.http_port = httpd.server_address[1]

    def stop(*_):
        service.stop.set()
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    servers = [httpd]
    if args.tls:
        import ssl
        httpsd = ThreadingHTTPServer(("127.0.0.1", 0), make_handler(service))
        httpsd.daemon_threads = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls[0], args.tls[1])
        httpsd.socket = context.wrap_socket(httpsd.socket, server_side=True)
        service.https_port = httpsd.server_address[1]
        httpsd.is_tls = True
        servers.append(httpsd)
    threading.Thread(target=ftp.serve_forever, kwargs={"handle_exit": False}, daemon=True).start()
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    ready = "READY %d %d" % (service.http_port, service.ftp_port)
    if args.tls:
        ready += " %d" % service.https_port
    sys.stdout.write(ready + "\n")
    sys.stdout.flush()
    # Ends with the test: on a signal, or when the test's end of the pipe closes.
    try:
        sys.stdin.read()
    finally:
        stop()


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Reference converter: what a user would write instead of the distributor with
Python's standard email package. It decodes each mail of a drop directory (sender,
recipients from the x-receiver: envelope lines, decoded subject, the first text
part or the HTML one stripped to text, attachments saved) and writes job files with
the distributor's line tags, one per pack of SPLIT recipients: written in WORK/tmp,
fsynced, renamed into WORK/monitor; then the mail is unlinked. A mail it cannot
convert goes to WORK/error.

Usage: ref_convert.py DROP WORK [--split N]
Prints "ready" once set up, starts on a line from stdin, then runs until killed."""

import argparse
import hashlib
import os
import socket
import sys
import time
from datetime import datetime
from email import message_from_binary_file, policy
from html.parser import HTMLParser

MAX_BODY = 12000  # characters of body text, as the distributor's default
BLOCK_NEWLINE = {"br", "p", "div", "tr", "li", "h1", "h2", "h3", "table"}
ESCAPES = str.maketrans({"\r": "#13", "\n": "#10", "\t": "#9"})
CONTROLS = str.maketrans({c: " " for c in list(range(0x20)) + [0x7F]})


class HtmlText(HTMLParser):
    """Visible text of an HTML part; style and script are left out."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.out, self.hidden = [], 0

    def handle_starttag(self, tag, attrs):
        if tag in ("style", "script"):
            self.hidden += 1
        elif tag in BLOCK_NEWLINE:
            self.out.append("\r\n")

    def handle_endtag(self, tag):
        if tag in ("style", "script"):
            self.hidden = max(0, self.hidden - 1)

    def handle_data(self, data):
        if not self.hidden:
            self.out.append(" ".join(data.split()))


def html_to_text(html):
    parser = HtmlText()
    parser.feed(html)
    parser.close()
    lines = (line.strip() for line in "".join(parser.out).split("\r\n"))
    return "\r\n".join(line for line in lines if line)


def hex4(text):
    return text.encode("utf-16-be", "surrogatepass").hex().upper()


def latin_ratio(text):
    visible = [c for c in text if ord(c) > 32]
    if not visible:
        return 0.0
    latin = sum(1 for c in visible if ord(c) <= 127 or 192 <= ord(c) <= 255)
    return latin * 1000 // len(visible) / 1000


def stamp(moment):
    return moment.strftime("%d.%m.%Y;%H:%M:%S:") + "%03d" % (moment.microsecond // 1000)


def address(msg, name):
    """(address, display name) of a header, empty when absent or unreadable."""
    try:
        header = msg[name]
        if header is not None and header.addresses:
            return header.addresses[0].addr_spec, header.addresses[0].display_name
    except (AttributeError, IndexError, ValueError):
        pass
    return "", ""


def body_text(msg):
    part = msg.get_body(preferencelist=("plain", "html"))
    if part is None:
        return "\r"
    text = part.get_content()[:MAX_BODY]
    if part.get_content_subtype() == "html":
        text = html_to_text(text)
    text = "\r\n".join(text.replace("\r\n", "\n").split("\n")).strip()
    while "\r\n\r\n\r\n" in text:
        text = text.replace("\r\n\r\n\r\n", "\r\n\r\n")
    return text or "\r"


class Converter:
    def __init__(self, drop, work, split):
        self.drop, self.split, self.serial = drop, split, 0
        self.dirs = {d: os.path.join(work, d) for d in ("tmp", "monitor", "attach", "error")}
        for d in self.dirs.values():
            os.makedirs(d, exist_ok=True)
        try:
            self.local_ip = socket.gethostbyname(socket.gethostname())
        except OSError:
            self.local_ip = "127.0.0.1"

    def save_attachments(self, msg, prefix):
        names = []
        for part in msg.iter_attachments():
            name = os.path.basename(part.get_filename() or "")
            data = part.get_payload(decode=True)
            if not name or data is None:
                continue
            with open(os.path.join(self.dirs["attach"], prefix + name), "wb") as f:
                f.write(data)
            names.append(prefix + name)
        return names

    def write_job(self, name, lines):
        data = ("\r\n".join(lines) + "\r\n").encode("cp1252", "replace")
        tmp = os.path.join(self.dirs["tmp"], name)
        fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o640)
        try:
            os.write(fd, data)
            os.fsync(fd)
        finally:
            os.close(fd)
        os.rename(tmp, os.path.join(self.dirs["monitor"], name))

    def convert(self, path):
        with open(path, "rb") as f:
            msg = message_from_binary_file(f, policy=policy.default)
        recipients = [str(r).strip() for r in msg.get_all("x-receiver") or []]
        if not recipients:
            raise ValueError("no recipients")
        now = datetime.now()
        self.serial = self.serial % 89 + 10
        base = now.strftime("%Y%m%d%H%M%S") + "%03d%d" % (now.microsecond // 1000, self.serial)
        sender, display = address(msg, "from")
        date = msg["date"]
        received = date.datetime.astimezone() if date is not None and date.datetime else now
        subject = str(msg["subject"] or "")
        body = body_text(msg)
        head = ["FN:MAIL", "LA:" + self.local_ip,
                "RA:" + str(msg["x-remote-ip"] or "").strip(),
                "ST:" + stamp(received), "RT:" + stamp(now),
                "MI:" + str(msg["message-id"] or "").strip().strip("<>")]
        attachments = self.save_attachments(msg, "[%s]" % base)
        senders = ["AT:" + a for a in attachments] or ["AT:"]
        senders += ["MR:" + address(msg, "reply-to")[0],
                    "RR:" + address(msg, "disposition-notification-to")[0],
                    "FR:" + sender, "XF:" + str(msg["x-sender"] or "").strip(),
                    "FD:" + display, "UR:%g" % (int(latin_ratio(body) * 1000) / 10)]
        texts = ["SB:" + hex4(subject), "SJ:" + subject.translate(CONTROLS),
                 "MB:" + hex4(body), "MS:" + body.translate(ESCAPES).translate(CONTROLS)]
        for k in range(0, len(recipients), self.split):
            stem = "OUT-%s-%d" % (base, k // self.split)
            tr = "TR:" + hashlib.md5(stem.encode()).hexdigest().upper()
            to = ["TO:" + r for r in recipients[k:k + self.split]]
            self.write_job(stem + ".txt", head + [tr] + senders + to + texts)
        os.unlink(path)

    def run(self):
        while True:
            names = sorted(n for n in os.listdir(self.drop) if n.endswith(".eml"))
            if not names:
                time.sleep(0.001)
            for name in names:
                path = os.path.join(self.drop, name)
                try:
                    self.convert(path)
                except Exception as e:  # a bad mail is set aside, the rest go on
                    print("ref_convert: %s: %s" % (name, e), file=sys.stderr)
                    os.rename(path, os.path.join(self.dirs["error"], name))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("drop")
    ap.add_argument("work")
    ap.add_argument("--split", type=int, default=5)
    a = ap.parse_args()
    converter = Converter(a.drop, a.work, max(1, a.split))
    print("ready", flush=True)
    sys.stdin.readline()
    converter.run()


if __name__ == "__main__":
    main()

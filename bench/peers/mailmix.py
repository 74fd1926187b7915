#!/usr/bin/python3
"""Writes a deterministic mix of mails into a drop directory, the way the listener
hands them over: envelope lines first (x-receiver:, x-remote-ip:), then the
message; each written as .tmp and renamed to .eml.

Usage: mailmix.py DIR COUNT [--start K] [--seed S] [--split N] [--prefix P] [--plain]
       mailmix.py DIR --hostile [--prefix P]
--plain writes only the smallest kind: plain text, ASCII subject, one recipient.

Mail number i depends only on the seed and i, so a run fed in batches
(--start) writes the same mails as one run. Prints a JSON summary: mails, bytes,
recipients, and the job files they make at N recipients per job file."""

import argparse
import base64
import json
import os
import random
import sys
from email.header import Header

# Shares of the mix, each drawn on its own per mail.
SHARE_ALTERNATIVE = 0.35  # multipart/alternative, plain and HTML
SHARE_ATTACHMENT = 0.03   # multipart/mixed with a 100 KB attachment
SHARE_HTML_ONLY = 0.07    # text/html alone
SHARE_NON_ASCII = 0.30    # subject as encoded words
SHARE_TWELVE = 0.10       # 12 recipients instead of 1
ATTACHMENT_BYTES = 100 * 1024
HOSTILE_SUBJECT_BYTES = 1_900_000

WORDS = ("meeting report server alarm pump station level high low restart backup "
         "invoice delivery order customer ticket update reminder check service "
         "temperature pressure status shift handover building door sensor").split()
NON_ASCII = ["Grüße aus München", "Störung Kühlanlage Süd", "Préavis: coupure réseau",
             "Αναφορά βάρδιας", "Отчёт о смене", "日次レポート", "Zählerstand März",
             "Señal perdida en estación", "Ošetření poruchy", "警报：泵站"]


def words(rng, n):
    return " ".join(rng.choice(WORDS) for _ in range(n))


def paragraph(rng, lines):
    return "\r\n".join(words(rng, rng.randint(6, 11)).capitalize() + "." for _ in range(lines))


def subject(rng, plain):
    if rng.random() < SHARE_NON_ASCII and not plain:
        text = rng.choice(NON_ASCII) + " " + str(rng.randint(1, 999))
        charset = "utf-8" if rng.random() < 0.8 else "iso-8859-1"
        try:
            return Header(text, charset).encode()
        except UnicodeEncodeError:
            return Header(text, "utf-8").encode()
    return words(rng, rng.randint(2, 6)).capitalize()


def envelope(rng, i, plain):
    count = 12 if rng.random() < SHARE_TWELVE and not plain else 1
    lines = "".join("x-receiver: +49%09d@sms.gw.test\r\n" % ((i * 13 + k) % 10**9)
                    for k in range(count))
    return lines + "x-remote-ip: 10.%d.%d.%d\r\n" % (rng.randint(0, 255), rng.randint(0, 255),
                                                     rng.randint(1, 254)), count


def headers(rng, i, subj, content_type):
    user = rng.choice(["anna", "ben", "carla", "dieter", "eva", "monitor", "alarm"])
    return ("Received: from mail%d.example.test (mail%d.example.test [192.0.2.%d])\r\n"
            "\tby gw.example.test with ESMTP id %08X; Tue, 3 Mar 2026 10:%02d:%02d +0100\r\n"
            "Message-ID: <%d.%08x@example.test>\r\n"
            "Date: Tue, 3 Mar 2026 10:%02d:%02d +0100\r\n"
            "From: %s <%s@example.test>\r\n"
            "To: sms@gw.example.test\r\n"
            "Subject: %s\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: %s\r\n") % (
        i % 7, i % 7, i % 250 + 1, i, i // 60 % 60, i % 60, i, rng.getrandbits(32),
        i // 60 % 60, i % 60, user.capitalize(), user, subj, content_type)


def plain_body(rng):
    return paragraph(rng, rng.randint(2, 8))


def html_of(text):
    rows = "".join("<p>%s</p>\r\n" % line for line in text.split("\r\n"))
    return ("<html><head><style>p { font-family: Arial; }</style></head>\r\n"
            "<body>\r\n" + rows + "<p><b>Regards</b><br>&nbsp;Monitoring</p></body></html>")


def attachment(rng):
    data = rng.randbytes(ATTACHMENT_BYTES)
    b64 = base64.b64encode(data).decode()
    return "\r\n".join(b64[k:k + 76] for k in range(0, len(b64), 76))


def mail(seed, i, plain=False):
    """The bytes of mail number i and its recipient count."""
    rng = random.Random("%s:%d" % (seed, i))
    env, count = envelope(rng, i, plain)
    subj = subject(rng, plain)
    text = plain_body(rng)
    boundary = "=_b%08x" % rng.getrandbits(32)
    draw = 1.0 if plain else rng.random()
    if draw < SHARE_ATTACHMENT:
        msg = headers(rng, i, subj, 'multipart/mixed; boundary="%s"' % boundary) + "\r\n" + (
            "--%s\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n%s\r\n"
            "--%s\r\nContent-Type: application/pdf; name=\"report-%d.pdf\"\r\n"
            "Content-Disposition: attachment; filename=\"report-%d.pdf\"\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\n%s\r\n--%s--\r\n") % (
            boundary, text, boundary, i, i, attachment(rng), boundary)
    elif draw < SHARE_ATTACHMENT + SHARE_ALTERNATIVE:
        msg = headers(rng, i, subj, 'multipart/alternative; boundary="%s"' % boundary) + "\r\n" + (
            "--%s\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Content-Transfer-Encoding: 8bit\r\n\r\n%s\r\n"
            "--%s\r\nContent-Type: text/html; charset=utf-8\r\n"
            "Content-Transfer-Encoding: 8bit\r\n\r\n%s\r\n--%s--\r\n") % (
            boundary, text, boundary, html_of(text), boundary)
    elif draw < SHARE_ATTACHMENT + SHARE_ALTERNATIVE + SHARE_HTML_ONLY:
        msg = headers(rng, i, subj, "text/html; charset=utf-8") + "\r\n" + html_of(text) + "\r\n"
    else:
        msg = headers(rng, i, subj, "text/plain; charset=us-ascii") + "\r\n" + text + "\r\n"
    return (env + msg).encode("utf-8"), count


def hostile_mail():
    """One mail whose subject header is folded over about 1.9 MB."""
    rng = random.Random("hostile")
    lines, size = [], 0
    while size < HOSTILE_SUBJECT_BYTES:
        line = words(rng, 10)
        lines.append(line)
        size += len(line) + 3
    subj = "\r\n ".join(lines)
    msg = headers(rng, 0, subj, "text/plain; charset=us-ascii") + "\r\nHostile subject.\r\n"
    return ("x-receiver: +4900000001@sms.gw.test\r\nx-remote-ip: 10.0.0.1\r\n" + msg).encode()


def hand_over(directory, name, data):
    tmp = os.path.join(directory, name + ".tmp")
    with open(tmp, "wb") as f:
        f.write(data)
    os.rename(tmp, os.path.join(directory, name + ".eml"))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("dir")
    ap.add_argument("count", type=int, nargs="?", default=0)
    ap.add_argument("--start", type=int, default=0)
    ap.add_argument("--seed", default="zev")
    ap.add_argument("--split", type=int, default=5)
    ap.add_argument("--prefix", default="mix")
    ap.add_argument("--hostile", action="store_true")
    ap.add_argument("--plain", action="store_true")
    a = ap.parse_args()
    os.makedirs(a.dir, exist_ok=True)
    summary = {"mails": 0, "bytes": 0, "recipients": 0, "jobs": 0}
    if a.hostile:
        data = hostile_mail()
        hand_over(a.dir, a.prefix + "-hostile", data)
        summary.update(mails=1, bytes=len(data), recipients=1, jobs=1)
    for i in range(a.start, a.start + a.count):
        data, count = mail(a.seed, i, a.plain)
        hand_over(a.dir, "%s-%07d" % (a.prefix, i), data)
        summary["mails"] += 1
        summary["bytes"] += len(data)
        summary["recipients"] += count
        summary["jobs"] += (count + a.split - 1) // a.split
    json.dump(summary, sys.stdout)
    print()


if __name__ == "__main__":
    main()

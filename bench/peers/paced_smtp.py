#!/usr/bin/python3
"""An SMTP sender that offers mail at a steady rate: a new connection per mail, started
on a fixed schedule whatever the server's pace (so several are in flight when the server
is slow), each to its own receiver 4917<n>@sms.bench.test so that a job file can be
traced back to its mail. For each mail it records when the last byte of DATA (the ".")
was handed to the kernel and when the 250 for it came back, on CLOCK_MONOTONIC.
Usage: paced_smtp.py PORT RATE COUNT   (prints one line per mail: n end_ns ack_ns error)"""

import asyncio
import sys
import time

DOMAIN = "sms.bench.test"


def receiver(n):
    return f"4917{n:07d}@{DOMAIN}"


def message(n):
    body = "".join(f"Line {k} of mail {n}: steady load for the latency benchmark.\r\n" for k in range(12))
    return (f"From: Bench <bench@example.test>\r\nTo: <{receiver(n)}>\r\n"
            f"Subject: Latency {n}\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n{body}").encode()


async def reply(reader, code):
    while True:
        line = await reader.readline()
        if not line:
            raise ConnectionError(f"closed while waiting for {code}")
        if len(line) < 4 or line[3:4] != b"-":
            break
    if not line.startswith(code.encode()):
        raise ConnectionError(f"wanted {code}, got {line.decode(errors='replace').strip()}")


async def send_one(port, n):
    """Returns (end_of_data_ns, ack_ns) of one mail."""
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    try:
        await reply(reader, "220")
        for command, code in (("EHLO sender.bench.test", "250"), ("MAIL FROM:<bench@example.test>", "250"),
                              (f"RCPT TO:<{receiver(n)}>", "250"), ("DATA", "354")):
            writer.write(command.encode() + b"\r\n")
            await reply(reader, code)
        writer.write(message(n) + b".\r\n")  # sent at once while the socket buffer has room
        end = time.monotonic_ns()
        await reply(reader, "250")
        ack = time.monotonic_ns()
        writer.write(b"QUIT\r\n")
        await reply(reader, "221")
        return end, ack
    finally:
        writer.close()


async def offer(port, rate, count):
    """Starts mail n at start + n / rate; returns [(n, end_ns, ack_ns, error)] in order."""
    results = [None] * count

    async def one(n):
        try:
            end, ack = await asyncio.wait_for(send_one(port, n), 30)
            results[n] = (n, end, ack, "")
        except (OSError, asyncio.TimeoutError) as e:
            results[n] = (n, 0, 0, (type(e).__name__ + ":" + str(e)).replace(" ", "_"))

    start = time.monotonic()
    tasks = []
    for n in range(count):
        delay = start + n / rate - time.monotonic()
        if delay > 0:
            await asyncio.sleep(delay)
        tasks.append(asyncio.create_task(one(n)))
    await asyncio.gather(*tasks)
    return results, time.monotonic() - start


def run(port, rate, count):
    """Offers count mails at rate per second; returns (results, seconds taken)."""
    return asyncio.run(offer(port, rate, count))


if __name__ == "__main__":
    results, _ = run(int(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3]))
    for n, end, ack, error in results:
        print(n, end, ack, error or "-")

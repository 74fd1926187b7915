#!/usr/bin/python3
"""The SMTP server a user would write instead of the gateway's listener: aiosmtpd,
each mail written to <n>.tmp, fsync'd, renamed to <n>.eml, then 250.
Usage: fsync_smtpd.py PORT DIRECTORY    (ends on SIGTERM or SIGINT)"""

import asyncio
import itertools
import os
import signal
import sys

from aiosmtpd.smtp import SMTP


class FsyncHandler:
    def __init__(self, directory):
        self.directory = directory
        self.numbers = itertools.count()

    async def handle_DATA(self, server, session, envelope):
        name = os.path.join(self.directory, str(next(self.numbers)))
        with open(name + ".tmp", "wb") as f:
            f.write(envelope.original_content)
            f.flush()
            os.fsync(f.fileno())
        os.rename(name + ".tmp", name + ".eml")
        return "250 OK"


def main():
    port, directory = int(sys.argv[1]), sys.argv[2]
    os.makedirs(directory, exist_ok=True)
    handler = FsyncHandler(directory)
    loop = asyncio.new_event_loop()
    # A fixed host name: aiosmtpd would otherwise resolve the machine's name per connection.
    server = loop.run_until_complete(loop.create_server(
        lambda: SMTP(handler, hostname="fsync-peer.bench.test", loop=loop),
        "127.0.0.1", port, backlog=256))
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, loop.stop)
    loop.run_forever()
    server.close()
    loop.run_until_complete(server.wait_closed())


if __name__ == "__main__":
    main()

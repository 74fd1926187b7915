#!/usr/bin/python3
"""The disk's limit for servers that make each mail durable before their 250: new files
of 2 KB created, written, fsynced and renamed per second by 1, 4 and 20 writers at once
(a writer per SMTP session), for SECONDS each, below $BENCH_TMP (default /var/tmp).
Not part of bench/run: bench/limits.md quotes it. Usage: parallel_fsync.py [SECONDS]"""

import os
import shutil
import sys
import tempfile
import threading
import time

DATA = b"x" * 2048


def writer(directory, stop, counts, k):
    os.makedirs(directory)
    n = 0
    while not stop.is_set():
        tmp = os.path.join(directory, f"{n}.tmp")
        fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o640)
        os.write(fd, DATA)
        os.fsync(fd)
        os.close(fd)
        os.rename(tmp, os.path.join(directory, f"{n}.eml"))
        n += 1
        if n % 200 == 0:  # taken away as a converter would
            for i in range(n - 200, n):
                os.unlink(os.path.join(directory, f"{i}.eml"))
    counts[k] = n


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 4.0
    base = tempfile.mkdtemp(prefix="zev-fsync-", dir=os.environ.get("BENCH_TMP", "/var/tmp"))
    try:
        for writers in (1, 4, 20):
            stop, counts = threading.Event(), {}
            threads = [threading.Thread(target=writer, args=(os.path.join(base, f"{writers}-{k}"),
                                                             stop, counts, k))
                       for k in range(writers)]
            start = time.monotonic()
            for t in threads:
                t.start()
            time.sleep(seconds)
            stop.set()
            for t in threads:
                t.join()
            rate = sum(counts.values()) / (time.monotonic() - start)
            print(f"{writers} writers: {rate:.0f} files/s")
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()

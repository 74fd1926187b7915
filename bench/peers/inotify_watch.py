#!/usr/bin/python3
"""Records when files land in a directory: one line "<CLOCK_MONOTONIC ns> <name>" per
file moved in or closed after writing, the first event of each name only.
Usage: inotify_watch.py DIR OUTFILE [COUNT] [--every SECONDS]
Creates OUTFILE.ready once the watch is in place; ends after COUNT names (if given)
or on SIGTERM, and writes OUTFILE then. Runs as its own process so that its wake-ups
are not held up by the load generator's interpreter. With --every it reads its events
at that interval instead of waiting on the watch, so the times are that much coarser;
a waiting reader is woken by every file, and that wake-up is charged to the rename of
the program measured."""

import ctypes
import os
import signal
import struct
import sys
import time

IN_CLOSE_WRITE = 0x00000008
IN_MOVED_TO = 0x00000080
IN_CLOEXEC = 0o2000000
HEADER = struct.Struct("iIII")  # wd, mask, cookie, len


def watch(directory):
    libc = ctypes.CDLL("libc.so.6", use_errno=True)
    fd = libc.inotify_init1(IN_CLOEXEC)
    if fd < 0:
        raise OSError(ctypes.get_errno(), "inotify_init1")
    if libc.inotify_add_watch(fd, directory.encode(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0:
        raise OSError(ctypes.get_errno(), "inotify_add_watch " + directory)
    return fd


def names(buf):
    offset = 0
    while offset < len(buf):
        _, _, _, length = HEADER.unpack_from(buf, offset)
        start = offset + HEADER.size
        yield buf[start:start + length].rstrip(b"\0").decode(errors="replace")
        offset = start + length


def main():
    args = sys.argv[1:]
    every = None
    if "--every" in args:
        i = args.index("--every")
        every = float(args[i + 1])
        del args[i:i + 2]
    directory, outfile = args[0], args[1]
    count = int(args[2]) if len(args) > 2 else None
    seen = {}
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    fd = watch(directory)
    open(outfile + ".ready", "w").close()
    try:
        while count is None or len(seen) < count:
            if every:
                time.sleep(every)
            buf = os.read(fd, 65536)
            now = time.monotonic_ns()
            for name in names(buf):
                seen.setdefault(name, now)
    finally:
        with open(outfile, "w") as f:
            for name, ns in seen.items():
                f.write(f"{ns} {name}\n")


def start(directory, outfile, count=None, every=None):
    """Starts the watcher and returns its process once the watch is in place."""
    import subprocess
    proc = subprocess.Popen(["/usr/bin/python3", os.path.abspath(__file__), directory, outfile]
                            + ([str(count)] if count is not None else [])
                            + (["--every", str(every)] if every else []))
    deadline = time.monotonic() + 10
    while not os.path.exists(outfile + ".ready"):
        if proc.poll() is not None or time.monotonic() > deadline:
            raise RuntimeError("inotify watcher did not start")
        time.sleep(0.01)
    return proc


def wait(proc, directory, stall=10.0):
    """Waits for the watcher to see all its names; gives up when the directory has
    gained no file for `stall` seconds. True when every name came."""
    import subprocess
    last, since = -1, time.monotonic()
    while True:
        try:
            proc.wait(timeout=1)
            return True
        except subprocess.TimeoutExpired:
            pass
        with os.scandir(directory) as it:
            now = sum(1 for _ in it)
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since > stall:
            return False


def read_events(outfile):
    """{name: monotonic ns} as written by the watcher."""
    events = {}
    with open(outfile) as f:
        for line in f:
            ns, name = line.rstrip("\n").split(" ", 1)
            events[name] = int(ns)
    return events


if __name__ == "__main__":
    main()

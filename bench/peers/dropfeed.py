"""Drop-directory pieces of the conversion and memory benchmarks: staging a mail mix,
handing mails over by rename, counting them as they leave (inotify), holding a
backlog, a converter's CPU time and memory from /proc, and its system calls."""

import ctypes
import json
import os
import re
import select
import signal
import struct
import subprocess
import sys
import time

PEERS = os.path.dirname(os.path.abspath(__file__))
TICKS = os.sysconf("SC_CLK_TCK")
IN_MOVED_FROM, IN_DELETE, IN_Q_OVERFLOW, IN_CLOEXEC = 0x40, 0x200, 0x4000, 0o2000000
EVENT = struct.Struct("iIII")  # wd, mask, cookie, len


def stage(directory, count, start=0, prefix="mix", hostile=False, plain=False):
    """Writes mails start..start+count-1 of the mix (with plain: of the smallest kind)
    into directory; returns mailmix's summary with the sorted names added."""
    argv = [sys.executable, os.path.join(PEERS, "mailmix.py"), directory, str(count),
            "--start", str(start), "--prefix", prefix] + (["--hostile"] if hostile else []) \
        + (["--plain"] if plain else [])
    summary = json.loads(subprocess.run(argv, check=True, stdout=subprocess.PIPE).stdout)
    wanted = prefix + "-"
    summary["names"] = sorted(n for n in os.listdir(directory)
                              if n.startswith(wanted) and n.endswith(".eml"))
    return summary


class LeaveCounter:
    """Counts .eml files leaving a directory (unlinked or moved away)."""

    def __init__(self, directory):
        self.directory = directory
        libc = ctypes.CDLL("libc.so.6", use_errno=True)
        self.fd = libc.inotify_init1(IN_CLOEXEC)
        if self.fd < 0 or libc.inotify_add_watch(self.fd, directory.encode(),
                                                 IN_DELETE | IN_MOVED_FROM) < 0:
            raise OSError(ctypes.get_errno(), "inotify on " + directory)
        self.left = 0
        self.overflowed = False

    def poll(self, timeout):
        """Waits up to timeout seconds for departures; returns how many came. It looks
        every 10 ms instead of waiting on the watch: a waiting reader would be woken
        by every delete, and that wake-up is charged to the converter's unlink."""
        deadline = time.monotonic() + timeout
        while not select.select([self.fd], [], [], 0)[0]:
            left = deadline - time.monotonic()
            if left <= 0:
                return 0
            time.sleep(min(left, 0.01))
        buf = os.read(self.fd, 1 << 16)
        n, offset = 0, 0
        while offset < len(buf):
            _, mask, _, length = EVENT.unpack_from(buf, offset)
            name = buf[offset + EVENT.size:offset + EVENT.size + length].rstrip(b"\0")
            offset += EVENT.size + length
            if mask & IN_Q_OVERFLOW:
                self.overflowed = True
            elif name.endswith(b".eml"):
                n += 1
        self.left += n
        return n

    def recount(self, fed):
        """After a lost event: departures from what was handed over and what is there."""
        waiting = sum(1 for n in os.listdir(self.directory) if n.endswith(".eml"))
        self.left = fed - waiting
        self.overflowed = False

    def close(self):
        os.close(self.fd)


class Feeder:
    """Hands staged mails over to the drop directory by rename, as the listener does."""

    def __init__(self, staging, drop, names):
        self.staging, self.drop, self.names, self.fed = staging, drop, list(names), 0
        self.counter = LeaveCounter(drop)

    def add(self, names):
        """More staged mails to hand over after the ones given so far."""
        self.names.extend(names)

    def waiting(self):
        return self.fed - self.counter.left

    def hand_over(self, n):
        end = min(len(self.names), self.fed + max(0, n))
        for name in self.names[self.fed:end]:
            os.rename(os.path.join(self.staging, name), os.path.join(self.drop, name))
        self.fed = end

    def poll(self, timeout=0.05):
        n = self.counter.poll(timeout)
        if self.counter.overflowed:
            before = self.counter.left
            self.counter.recount(self.fed)
            n += self.counter.left - before
        return n

    def wait_left(self, target, timeout, proc=None, on_poll=None):
        """Polls until target mails have left; False on timeout or when proc ended."""
        deadline = time.monotonic() + timeout
        while self.counter.left < target:
            if time.monotonic() > deadline or (proc is not None and proc.poll() is not None):
                return False
            self.poll()
            if on_poll:
                on_poll()
        return True

    def close(self):
        self.counter.close()


def cpu_times(pid):
    """(user, system) seconds of a process so far, its threads included."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) / TICKS, int(fields[12]) / TICKS


def memory_kb(pid):
    """{"VmRSS": kB, "VmHWM": kB} of a process."""
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                out[key] = int(value.split()[0])
    return out


def wait_ready(proc):
    """Waits for a peer's "ready" line."""
    line = proc.stdout.readline()
    if line.strip() != b"ready":
        raise RuntimeError(f"{proc.args[0]} did not start: {line!r}")


def wait_settled(pid, timeout=10.0, quiet=0.3):
    """Waits until a daemon has used no CPU for `quiet` seconds: its start-up is over."""
    deadline = time.monotonic() + timeout
    last, since = sum(cpu_times(pid)), time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(0.05)
        now = sum(cpu_times(pid))
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            return


def syscall_tool():
    """ "perf" when perf can count the raw_syscalls tracepoint here, else "strace",
    else None."""
    try:
        r = subprocess.run(["perf", "stat", "-x", ",", "-e", "raw_syscalls:sys_enter", "--",
                            "true"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           timeout=20)
        if r.returncode == 0 and b"raw_syscalls:sys_enter" in r.stderr \
                and b"not supported" not in r.stderr:
            return "perf"
    except (OSError, subprocess.TimeoutExpired):
        pass
    try:
        subprocess.run(["strace", "-V"], stdout=subprocess.DEVNULL, check=True)
        return "strace"
    except (OSError, subprocess.CalledProcessError):
        return None


class SyscallCount:
    """Counts the system calls of a running process and its threads from attach
    to stop: perf stat on raw_syscalls:sys_enter, or strace -f -c (which also
    gives the calls by name)."""

    def __init__(self, tool, pid, outfile):
        self.tool, self.outfile = tool, outfile
        if tool == "perf":
            argv = ["perf", "stat", "-x", ",", "-e", "raw_syscalls:sys_enter", "-o", outfile,
                    "-p", str(pid)]
        else:
            argv = ["strace", "-f", "-c", "-U", "name,calls", "-o", outfile, "-p", str(pid)]
        self.proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if tool == "strace":
            # strace says when it has attached; perf has no such word, so give it time.
            while b"attached" not in (self.proc.stderr.readline() or b"attached"):
                pass
        time.sleep(0.5)

    def stop(self):
        """Returns (total, {name: calls}); the names only from strace."""
        self.proc.send_signal(signal.SIGINT)
        self.proc.wait(60)
        with open(self.outfile) as f:
            text = f.read()
        if self.tool == "perf":
            for line in text.splitlines():
                fields = line.split(",")
                if len(fields) > 2 and fields[2].startswith("raw_syscalls:sys_enter"):
                    return int(fields[0]), {}
            raise RuntimeError("perf counted nothing: " + text[-500:])
        calls = {}
        for line in text.splitlines():
            m = re.match(r"\s*([a-z_0-9]+)\s+(\d+)\s*$", line)
            if m and m.group(1) != "total":
                calls[m.group(1)] = int(m.group(2))
        return sum(calls.values()), calls


def fs_type(path):
    """The type of the file system holding path, from the longest matching mount."""
    path, best = os.path.realpath(path), ("", "?")
    with open("/proc/mounts") as f:
        for line in f:
            _, point, kind = line.split()[:3]
            point = point.replace("\\040", " ")
            inside = path == point or path.startswith(point.rstrip("/") + "/")
            if inside and len(point) >= len(best[0]):
                best = (point, kind)
    return best[1]

"""A program run under valgrind's callgrind, whose counters are zeroed and dumped on
request (callgrind_control through valgrind's gdbserver), so that only the work between
the two is counted. The instruction total (Ir) of the same binary on the same input is
the same whatever else runs on the machine: a figure without timing noise."""

import glob
import os
import re
import subprocess
import time

import dropfeed

TOTALS = re.compile(r"^(?:totals|summary):\s+(\d+)", re.M)
# A source file of the distributor's conversion, in a profile's file names.
CONVERSION_FILE = re.compile(r"^f[lie]=\(\d+\) .*/zevdist/(?:decoder|convert)/", re.M)


def available():
    """None when callgrind can run here, else why not."""
    for tool in ("valgrind", "callgrind_control", "callgrind_annotate"):
        if subprocess.run(["sh", "-c", f"command -v {tool}"], stdout=subprocess.DEVNULL).returncode:
            return f"{tool} missing (Debian package valgrind: scripts/install-deps --bench)"
    return None


class Callgrind:
    """The command line that runs a program under callgrind with its profiles and its
    gdbserver pipes in `directory`, and the control of the running program."""

    def __init__(self, directory, threads=False):
        self.directory = directory
        os.makedirs(directory, exist_ok=True)
        self.prefix = os.path.join(directory, "vgdb")
        self.out = os.path.join(directory, "callgrind.out")
        self.wrap = ["valgrind", "--tool=callgrind", "--quiet", f"--callgrind-out-file={self.out}",
                     "--vgdb=yes", f"--vgdb-prefix={self.prefix}",
                     f"--separate-threads={'yes' if threads else 'no'}"]
        self.dumps = 0

    def _control(self, pid, option):
        subprocess.run(["callgrind_control", f"--vgdb-prefix={self.prefix}", option, str(pid)],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120)

    def zero(self, pid):
        self._control(pid, "-z")

    def dump(self, pid):
        """Dumps the counts since the last zero; returns the dump's files (one per
        thread with threads=True)."""
        before = set(glob.glob(self.out + ".*"))
        self._control(pid, "-d")
        self.dumps += 1
        files = sorted(set(glob.glob(self.out + ".*")) - before)
        if not files:
            raise RuntimeError(f"callgrind wrote no dump in {self.directory}")
        return files


def total(path):
    """The instructions counted in one profile."""
    with open(path, errors="replace") as f:
        found = TOTALS.findall(f.read())
    if not found:
        raise RuntimeError(f"no totals in {path}")
    return int(found[-1])


def runs_conversion(path):
    """Whether a thread's profile holds the distributor's conversion code."""
    with open(path, errors="replace") as f:
        return CONVERSION_FILE.search(f.read()) is not None


def wait_quiet(pid, quiet=1.0, timeout=300.0):
    """Waits until a process has used no CPU for `quiet` seconds (under valgrind its
    start-up takes many seconds)."""
    deadline = time.monotonic() + timeout
    last, since = sum(dropfeed.cpu_times(pid)), time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(0.1)
        now = sum(dropfeed.cpu_times(pid))
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            return
    raise RuntimeError(f"process {pid} still busy after {timeout:.0f} s")


def top_functions(path, count):
    """callgrind_annotate's table of the functions with the most instructions of their
    own (callees not included), cut after `count` functions."""
    # A call still running at the dump is written with a count of 0, and
    # callgrind_annotate takes its cost for the caller's own; as a finished call it
    # goes to the callee, where it belongs.
    fixed = path + ".annotate"
    with open(path, errors="replace") as src, open(fixed, "w") as dst:
        for line in src:
            dst.write("calls=1 " + line[8:] if line.startswith("calls=0 ") else line)
    result = subprocess.run(["callgrind_annotate", "--inclusive=no", "--threshold=100",
                             "--auto=no", fixed], check=True, stdout=subprocess.PIPE,
                            text=True, timeout=300)
    lines, functions, in_table = [], 0, False
    for line in result.stdout.splitlines():
        if in_table and line.strip():
            functions += 1
            if functions > count:
                break
        elif "file:function" in line:
            in_table = True
        lines.append(line)
    return "\n".join(lines).rstrip() + "\n"

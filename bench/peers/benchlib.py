"""Shared pieces of the benchmark scripts: where things are, a fresh gateway home with its
settings, the daemons, ports, CPU time from /proc and the result file."""

import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PEERS = os.path.join(ROOT, "bench", "peers")
QUICK = os.environ.get("BENCH_QUICK", "") not in ("", "0")
GLOBAL_KEY = "HKLM\\SOFTWARE\\ZU-Dudazida\\Global"
TICKS = os.sysconf("SC_CLK_TCK")


def in_root(path):
    return path if os.path.isabs(path) else os.path.join(ROOT, path)


def bin_dir(build=None):
    """The programs of a build folder: BENCH_BUILD's unless another is named."""
    return os.path.join(in_root(build or os.environ.get("BENCH_BUILD", "build")), "bin")


def out_dir():
    path = in_root(os.environ.get("BENCH_OUT", "bench/results/latest"))
    os.makedirs(path, exist_ok=True)
    return path


def size(env_name, full, quick):
    """A scale knob: the environment wins, else the issue's size or the quick one."""
    value = os.environ.get(env_name)
    if value:
        return type(full)(value)
    return quick if QUICK else full


def write_result(name, runs, notes):
    path = os.path.join(out_dir(), name + ".json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump({"benchmark": name, "runs": runs, "notes": notes}, f, indent=2)
        f.write("\n")
    return path


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, timeout=15.0, proc=None):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc is not None and proc.poll() is not None:
            raise RuntimeError(f"process {proc.args} ended with {proc.returncode} before listening")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"nothing listens on port {port} after {timeout} s")


def cpu_seconds(pid):
    """User plus system time of a process so far, threads included."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def stop(proc, timeout=10.0):
    if proc is None or proc.poll() is not None:
        return
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def count_files(path, suffix=""):
    with os.scandir(path) as it:
        return sum(1 for e in it if e.is_file() and e.name.endswith(suffix))


class ZevHome:
    """A temporary $ZEV_HOME below $BENCH_TMP (default /var/tmp: /tmp may be tmpfs, where
    fsync costs nothing) with the settings a benchmark needs: configured, quiet (Debug 0), consoles on free ports so that a run
    never collides with a gateway or a test on the same machine."""

    def __init__(self, tag):
        base = os.environ.get("BENCH_TMP", "/var/tmp")
        self.path = tempfile.mkdtemp(prefix=f"zev-bench-{tag}-", dir=base)
        self.env = dict(os.environ, ZEV_HOME=self.path, ZEV_SERVICE_MANAGER="none")
        self.procs = []
        self.set(GLOBAL_KEY, "ActConfigVersion", 1)
        self.set(GLOBAL_KEY, "Debug", 0)
        self.set(GLOBAL_KEY, "ZevDistPort", str(free_port()))
        self.set(GLOBAL_KEY, "ZevSysAtPort", str(free_port()))
        self.drop = self.drive("c/inetpub/mailroot/drop")
        self.monitor = self.drive("c/zevlink/work/monitor")
        os.makedirs(self.drop, exist_ok=True)

    def drive(self, rel):
        return os.path.join(self.path, "drives", rel)

    def set(self, key, name, value):
        kind = "REG_DWORD" if isinstance(value, int) else "REG_SZ"
        subprocess.run([os.path.join(bin_dir(), "zevreg"), "add", key, "/v", name, "/t", kind,
                        "/d", str(value), "/f"], env=self.env, check=True,
                       stdout=subprocess.DEVNULL)

    def listen(self):
        """Switches the SMTP listener on at a free port and returns the port."""
        port = free_port()
        self.set(GLOBAL_KEY, "SmtpListener", 1)
        self.set(GLOBAL_KEY, "SmtpListenerPort", port)
        return port

    def attendant_keys(self):
        # The attendant starts only with its key and the communication service's values.
        self.set("HKLM\\SOFTWARE\\ZU-Dudazida\\ZEVsa", "CheckLogs", 1)
        for name in ("smsPort1", "smsPort2", "ProviderId", "PagerPort1", "PagerPort2",
                     "smsUCP60", "SendFrom"):
            self.set("HKLM\\SOFTWARE\\ZU-Dudazida\\ZEVSvc", name, 0)

    def start(self, program, build=None, wrap=(), env=None):
        """Starts a daemon of the build (BENCH_BUILD's unless named), under the command
        `wrap` if given (a profiler), with `env` added to the home's environment."""
        log = open(os.path.join(self.path, program + ".out"), "wb")
        proc = subprocess.Popen(list(wrap) + [os.path.join(bin_dir(build), program)],
                                env=dict(self.env, **(env or {})),
                                stdout=log, stderr=subprocess.STDOUT)
        log.close()
        self.procs.append(proc)
        return proc

    def output(self, program):
        try:
            with open(os.path.join(self.path, program + ".out"), errors="replace") as f:
                return f.read()[-2000:]
        except OSError:
            return ""

    def close(self):
        for proc in self.procs:
            stop(proc)
        if not os.environ.get("BENCH_KEEP"):
            shutil.rmtree(self.path, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


INGEST_RECEIVER = "4917@sms.bench.test"


def write_ingest_mail(path):
    """The mail of the SMTP benchmarks: one plain mail of about 2 KB, headers included."""
    head = ("From: Bench Sender <bench@example.test>\n"
            f"To: <{INGEST_RECEIVER}>\n"
            "Subject: Ingest benchmark\n"
            "Date: Mon, 01 Jan 2024 12:00:00 +0000\n"
            "Message-ID: <ingest@bench.test>\n"
            "MIME-Version: 1.0\n"
            "Content-Type: text/plain; charset=us-ascii\n\n")
    line = "The quick brown fox jumps over the lazy dog, again and again, 0123456789.\n"
    body = line * ((2048 - len(head)) // len(line))
    with open(path, "w") as f:
        f.write(head + body)


def smtp_source(port, mail, mails, sessions, timeout):
    """Postfix's smtp-source sends `mails` copies of the file `mail` to 127.0.0.1:port
    over `sessions` parallel sessions, a new connection per mail; returns its wall time
    in seconds."""
    source = os.environ.get("BENCH_SMTP_SOURCE", "/usr/sbin/smtp-source")
    t0 = time.monotonic()
    result = subprocess.run(
        [source, "-s", str(sessions), "-m", str(mails), "-F", mail, "-f", "bench@example.test",
         "-t", INGEST_RECEIVER, "-M", "source.bench.test", f"127.0.0.1:{port}"],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=timeout)
    elapsed = time.monotonic() - t0
    if result.returncode != 0:
        raise RuntimeError(f"smtp-source failed ({result.returncode}): {result.stdout[-1000:]}")
    return elapsed

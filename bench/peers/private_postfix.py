"""A Postfix instance of the benchmark's own, as a peer of the SMTP ingest: smtpd and
cleanup as shipped (cleanup syncs the queue file before smtpd answers 250), and every
mail handed to the discard transport, so that it only queues and removes.

Its configuration, queue, data directory and log lie in a temporary directory below
$BENCH_TMP; its smtpd listens on 127.0.0.1 on a port of its own. It is started with
`postfix -c DIR start` and stopped with `postfix -c DIR stop` (its directory removed)
when the `with` block ends, also after a failure. The machine's own instance, if any,
is never touched. Needs root (the master starts as root) and the postfix user.

    with PrivatePostfix() as pf:
        ... send to 127.0.0.1:pf.port ...
        pf.wait_idle(count, timeout)
"""

import grp
import os
import pwd
import re
import shutil
import signal
import subprocess
import tempfile
import time

import benchlib

POSTFIX = "/usr/sbin/postfix"

# The services a discarding instance uses, none of them chrooted, so that they need
# nothing outside the instance's directories. Process limits are the shipped ones.
MASTER_CF = """\
pickup    unix  n       -       n       60      1       pickup
cleanup   unix  n       -       n       -       0       cleanup
qmgr      unix  n       -       n       300     1       qmgr
rewrite   unix  -       -       n       -       -       trivial-rewrite
bounce    unix  -       -       n       -       0       bounce
defer     unix  -       -       n       -       0       bounce
trace     unix  -       -       n       -       0       bounce
verify    unix  -       -       n       -       1       verify
flush     unix  n       -       n       1000?   0       flush
proxymap  unix  -       -       n       -       -       proxymap
showq     unix  n       -       n       -       -       showq
error     unix  -       -       n       -       -       error
retry     unix  -       -       n       -       -       error
discard   unix  -       -       n       -       -       discard
anvil     unix  -       -       n       -       1       anvil
scache    unix  -       -       n       -       1       scache
postlog   unix-dgram n  -       n       -       1       postlogd
"""

# The queue's directories a mail passes through (hold, corrupt and the bounce logs
# would mean a fault, and are looked at too).
QUEUES = ("maildrop", "incoming", "active", "deferred", "hold", "corrupt")
REMOVED = re.compile(rb" postfix/qmgr\[\d+\]: [0-9A-F]+: removed$", re.M)


def unavailable():
    """None when an instance can run here, else why not."""
    if not os.access(POSTFIX, os.X_OK):
        return "postfix is not installed (scripts/install-deps --bench)"
    if os.geteuid() != 0:
        return "a Postfix instance needs root: its master starts as root"
    try:
        pwd.getpwnam("postfix")
        grp.getgrnam("postdrop")
    except KeyError:
        return "there is no user postfix or no group postdrop"
    return None


def main_cf(path, port):
    # Nothing is delivered locally and nothing is looked up outside the instance;
    # every recipient goes to discard. The host name is fixed, so the run does not
    # depend on how the machine names itself.
    return (f"compatibility_level = 3.6\n"
            f"queue_directory = {path}/queue\n"
            f"data_directory = {path}/data\n"
            "mail_owner = postfix\n"
            "setgid_group = postdrop\n"
            "myhostname = postfix.bench.invalid\n"
            "mydestination =\n"
            "inet_interfaces = 127.0.0.1\n"
            "inet_protocols = ipv4\n"
            "mynetworks = 127.0.0.0/8\n"
            "smtpd_relay_restrictions = permit_mynetworks, reject\n"
            "alias_maps =\n"
            "alias_database =\n"
            "local_recipient_maps =\n"
            "default_transport = discard\n"
            "relay_transport = discard\n"
            "local_transport = discard\n"
            "biff = no\n"
            f"maillog_file = {path}/maillog\n"
            f"maillog_file_prefixes = {path}\n")


class PrivatePostfix:
    def __init__(self):
        why = unavailable()
        if why:
            raise RuntimeError("private Postfix: " + why)
        base = os.environ.get("BENCH_TMP", "/var/tmp")
        self.path = tempfile.mkdtemp(prefix="zev-bench-postfix-", dir=base)
        os.chmod(self.path, 0o755)  # its daemons run as the postfix user
        self.config = os.path.join(self.path, "etc")
        self.port = benchlib.free_port()
        self.started = False

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def _start(self):
        for sub in ("etc", "queue", "data"):
            os.makedirs(os.path.join(self.path, sub))
        owner = pwd.getpwnam("postfix")
        # The master checks that its data directory is the mail owner's.
        os.chown(os.path.join(self.path, "data"), owner.pw_uid, owner.pw_gid)
        with open(os.path.join(self.config, "main.cf"), "w") as f:
            f.write(main_cf(self.path, self.port))
        with open(os.path.join(self.config, "master.cf"), "w") as f:
            f.write(f"127.0.0.1:{self.port} inet n - n - - smtpd\n" + MASTER_CF)
        # Checks the configuration, makes the queue's directories, and returns once
        # the master is up and listening.
        result = self._postfix("start")
        self.started = True
        if result.returncode != 0:
            raise RuntimeError(f"postfix -c {self.config} start: {result.stdout}\nlog:\n{self.log()}")
        benchlib.wait_for_port(self.port)

    def _postfix(self, command):
        return subprocess.run([POSTFIX, "-c", self.config, command], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, timeout=60)

    def master_pid(self):
        try:
            with open(os.path.join(self.path, "queue", "pid", "master.pid")) as f:
                return int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            return None

    def close(self):
        if self.started:
            self.started = False
            pid = self.master_pid()
            try:
                stopped = self._postfix("stop").returncode == 0
            except (OSError, subprocess.TimeoutExpired):
                stopped = False
            if not stopped and pid and pid > 1:
                try:
                    os.killpg(pid, signal.SIGKILL)  # the master leads its daemons' group
                except OSError:
                    pass
        shutil.rmtree(self.path, ignore_errors=True)

    def log(self):
        try:
            with open(os.path.join(self.path, "maillog"), errors="replace") as f:
                return f.read()[-3000:]
        except OSError:
            return ""

    def queued(self):
        """Mails in the queue now, in any of its directories."""
        queue = os.path.join(self.path, "queue")
        return sum(len(files) for q in QUEUES for _, _, files in os.walk(os.path.join(queue, q)))

    def removed(self):
        """Mails the queue manager has logged as removed so far."""
        try:
            with open(os.path.join(self.path, "maillog"), "rb") as f:
                return len(REMOVED.findall(f.read()))
        except OSError:
            return 0

    def wait_empty(self, timeout, every=0.01):
        """Waits until the queue is empty; returns the monotonic time it was seen so,
        or None on timeout."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.queued() == 0:
                return time.monotonic()
            time.sleep(every)
        return None

    def wait_removed(self, count, timeout=30.0):
        """Waits until the log tells of count removed mails (the log is written by its
        own daemon, a little after the fact); returns how many it tells of."""
        deadline = time.monotonic() + timeout
        while (n := self.removed()) < count and time.monotonic() < deadline:
            time.sleep(0.1)
        return n

    def cpu_seconds(self):
        """User + system time of the master and all its daemons so far: the ones still
        running from /proc, the ended ones from the master's reaped-children time. Read
        again when the master reaped a daemon in between."""
        master = self.master_pid()
        for _ in range(10):
            before = _own_and_reaped(master)
            live = sum(_own(pid) for pid in _children(master))
            if _own_and_reaped(master) == before:
                return before + live
        raise RuntimeError("Postfix's daemons kept ending while their CPU time was read")


def _stat(pid):
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()


def _own(pid):
    try:
        fields = _stat(pid)
    except OSError:
        return 0.0  # ended since the list was read: its time is in the master's
    return (int(fields[11]) + int(fields[12])) / benchlib.TICKS


def _own_and_reaped(pid):
    fields = _stat(pid)
    return sum(int(fields[i]) for i in (11, 12, 13, 14)) / benchlib.TICKS


def _children(pid):
    """The master's daemons (none of them forks daemons of its own)."""
    kids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if int(_stat(entry)[1]) == pid:
                    kids.append(int(entry))
            except (OSError, IndexError, ValueError):
                pass  # ended meanwhile
    return kids

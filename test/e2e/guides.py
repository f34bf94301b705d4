#!/usr/bin/env python3
"""Runs a guide page's sessions as written and fails where the page says what the system does not.

A fenced block of language "console" is a session: each "$ " line is a command (a trailing backslash
continues it on the next line), the lines after it are output the page shows, each of which must be a whole
line of that command's output (standard output and error; "..." stands for any text). Every command must
exit 0. A page's sessions run in order in one bash, in a fresh scratch directory with the stage's bin first
on PATH and KOVA_SRC naming the source tree. After a failure the page's last session (its stop) still runs,
each of its commands whatever the one before gave; then whatever still names the scratch directory is killed and the directory removed.

Usage: guides.py --stage STAGE --source TREE [--refusal] [--verbose] [--needs-debugger] PAGE
--needs-debugger: the page attaches gdb to a region's process; without gdb, or where the kernel refuses the
trace, the page is skipped (exit 77) with the reason.
With --refusal the page is a planted faulty one: it must fail, each "<!-- refused: TEXT -->" line of it is
text the report must hold and each "<!-- never: TEXT -->" text it must not.
"""
import argparse
import errno
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

# Bounds: one command, the wait for another run of the guides, the kill of what a page left.
COMMAND_SECONDS = 120
LOCK_SECONDS = 600
KILL_ROUNDS = 20
SKIPPED = 77  # CTest's SKIP_RETURN_CODE of the guides


class Command:
    def __init__(self, line, text):
        self.line = line  # the page's line number of its "$ " line
        self.text = text
        self.shown = []

    def label(self):
        return "line %d: $ %s" % (self.line, self.text.splitlines()[0])


def sessions(page_text):
    """The page's console blocks, each a list of commands with the output lines shown after them."""
    found = []
    block = None
    pending = None  # a command whose last line ended with a backslash
    for number, raw in enumerate(page_text.splitlines(), 1):
        stripped = raw.strip()
        if block is None:
            if stripped == "```console":
                block = []
            continue
        if stripped == "```":
            found.append(block)
            block = None
            pending = None
            continue
        if pending is not None:
            pending.text += "\n" + raw
            if not raw.endswith("\\"):
                pending = None
            continue
        if raw.startswith("$ "):
            cmd = Command(number, raw[2:])
            block.append(cmd)
            if raw.endswith("\\"):
                pending = cmd
        elif raw.strip():
            if not block:
                raise SystemExit("line %d: output shown before any command of its session" % number)
            block[-1].shown.append(raw.rstrip())
    if block is not None:
        raise SystemExit("a console block is not closed")
    return found


def unreadable(cmd):
    """bash's complaint when it cannot read the command as written, or None."""
    checked = subprocess.run(["bash", "--noprofile", "--norc", "-n"], input=cmd.text, capture_output=True, text=True)
    return checked.stderr.strip().replace("\n", "; ") or "exit %d" % checked.returncode if checked.returncode else None


def shown_pattern(line):
    return re.compile(".*".join(re.escape(part) for part in line.split("...")))


def missing_lines(cmd, output):
    lines = [l.rstrip() for l in output.splitlines()]
    return [s for s in cmd.shown if not any(shown_pattern(s).fullmatch(l) for l in lines)]


class Shell:
    """One bash that runs the commands in order, each one's output in a file and its exit code on a pipe."""

    def __init__(self, work, outdir, env):
        self.outdir = outdir
        self.count = 0
        status_read, self.status_write = os.pipe()
        self.status = os.fdopen(status_read, "r")
        self.proc = subprocess.Popen(["bash", "--noprofile", "--norc"], cwd=work, env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=True,
                                     pass_fds=(self.status_write,), start_new_session=True)
        self.fd = self.status_write
        # Only the shell holds the pipe's writing end: a shell that ends is seen at once.
        os.close(self.status_write)
        self.ended = False

    def run(self, cmd):
        """Runs one command: (exit code or None when it did not end in time, output)."""
        self.count += 1
        out = os.path.join(self.outdir, "%d.out" % self.count)
        # The command runs in this shell (its variables and directory stay), reads no input of the shell's
        # and does not hold the status pipe.
        self.proc.stdin.write("{\n%s\n} >'%s' 2>&1 </dev/null %d>&-\necho $? >&%d\n" % (cmd.text, out, self.fd, self.fd))
        self.proc.stdin.flush()
        rc = self._status(COMMAND_SECONDS)
        if rc is None:
            self._kill_foreground()
            self._status(10)
        if self.proc.poll() is not None:
            # The command ended the shell itself (an exit): nothing after it can run.
            self.ended = True
            return None, "the page's shell ended (exit code %d)" % self.proc.returncode
        with open(out, errors="replace") as f:
            return rc, f.read()

    def _status(self, seconds):
        ready, _, _ = select.select([self.status], [], [], seconds)
        if not ready:
            return None
        line = self.status.readline()
        return int(line) if line.strip() else None

    def _kill_foreground(self):
        # A command that did not end in time: its processes share the shell's group; the shell goes on.
        for pid in pids():
            try:
                if pid != self.proc.pid and os.getpgid(pid) == self.proc.pid:
                    os.kill(pid, signal.SIGKILL)
            except OSError:
                pass

    def close(self):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        self.status.close()


def pids():
    return [int(p) for p in os.listdir("/proc") if p.isdigit()]


def names(pid, root):
    """Whether process pid names root in its command line, environment or directory: of our user, or of any
    when we are root (the database server of a cluster made by root runs as postgres)."""
    try:
        if os.geteuid() != 0 and os.stat("/proc/%d" % pid).st_uid != os.getuid():
            return False
        for part in ("cmdline", "environ"):
            with open("/proc/%d/%s" % (pid, part), "rb") as f:
                if root.encode() in f.read():
                    return True
        return os.readlink("/proc/%d/cwd" % pid).startswith(root)
    except OSError:
        return False


def kill_leftovers(root):
    killed = set()
    for _ in range(KILL_ROUNDS):
        left = [p for p in pids() if p != os.getpid() and names(p, root)]
        if not left:
            break
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
                killed.add(pid)
            except OSError:
                pass
        time.sleep(0.1)
    return killed


def region_names(work):
    found = set()
    for top, dirs, _ in os.walk(work):
        if os.path.basename(top) == "kova_regions":
            found.update(dirs)
            dirs[:] = []
    return found


def remove_shared_objects(regions):
    # A killed region's shared-memory objects carry its name; those of ours go with it.
    if not regions or not os.path.isdir("/dev/shm"):
        return
    for name in os.listdir("/dev/shm"):
        path = os.path.join("/dev/shm", name)
        try:
            if os.lstat(path).st_uid == os.getuid() and any(
                    "." + r + "." in name or "_" + r + "_" in name or name.endswith("." + r) for r in regions):
                os.unlink(path)
        except OSError:
            pass


def debugger_refused():
    """Why gdb cannot attach to a process that is not its child here, or None."""
    if shutil.which("gdb") is None:
        return "gdb is not installed"
    try:
        with open("/proc/sys/kernel/yama/ptrace_scope") as f:
            scope = int(f.read().strip() or 0)
    except (OSError, ValueError):
        return None
    if scope >= 3 or (scope >= 1 and os.geteuid() != 0):
        return "the kernel refuses ptrace of a non-child (yama ptrace_scope %d)" % scope
    return None


def lock_runner():
    # Pages name their regions, and region names are the machine's: two runs of the guides at once, from this
    # tree or another, would share them. The lock is an abstract socket's name, which goes with the process.
    lock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    deadline = time.monotonic() + LOCK_SECONDS
    while True:
        try:
            lock.bind("\0kova-guides")
            return lock
        except OSError as e:
            if e.errno != errno.EADDRINUSE:
                raise
            if time.monotonic() > deadline:
                raise SystemExit("guides: another run of the guides held the lock for %d s" % LOCK_SECONDS)
            time.sleep(0.2)


def shell_env(stage, source):
    # A newcomer's shell: none of the test run's own settings of the region or the database.
    env = {k: v for k, v in os.environ.items() if not k.startswith(("KOVA", "PG"))}
    env["PATH"] = os.path.join(stage, "bin") + os.pathsep + env.get("PATH", "/usr/bin:/bin")
    env["KOVA_SRC"] = source
    return env


def run_page(page, stage, source, report, verbose=False):
    with open(page) as f:
        blocks = sessions(f.read())
    if not blocks:
        report.append("%s holds no console session" % page)
        return False
    # A command bash cannot read would end the page's shell, and its stop with it: none runs then.
    unread = [(cmd, unreadable(cmd)) for block in blocks for cmd in block]
    if any(why for _, why in unread):
        report += ["%s: bash cannot read it: %s" % (cmd.label(), why) for cmd, why in unread if why]
        return False
    root = tempfile.mkdtemp(prefix="kovaguide.")
    ok = True
    try:
        work = os.path.join(root, "work")
        outdir = os.path.join(root, "out")
        os.mkdir(work, 0o700)
        os.mkdir(outdir, 0o700)
        shell = Shell(work, outdir, shell_env(stage, source))
        try:
            for index, block in enumerate(blocks):
                last = index == len(blocks) - 1
                if not ok and not last:
                    continue
                if not ok:
                    report.append("the page's last session runs after the failure")
                for cmd in block:
                    started = time.monotonic()
                    rc, output = shell.run(cmd)
                    faults = []
                    if shell.ended:
                        faults.append(output)
                        output = ""
                    elif rc is None:
                        faults.append("did not end within %d s" % COMMAND_SECONDS)
                    elif rc != 0:
                        faults.append("exited %d" % rc)
                    faults += ["did not show: %s" % s for s in missing_lines(cmd, output)]
                    report.append("%s (%.1f s)%s" % (cmd.label(), time.monotonic() - started,
                                                     "" if not faults else ": FAILED"))
                    if verbose and not faults:
                        report += ["    | " + l for l in output.splitlines()]
                    if faults:
                        report += ["    " + f for f in faults]
                        report += ["    | " + l for l in output.splitlines()[-40:]]
                        # The stop after a failure stops what it can: a region that never started is no reason
                        # to leave the rest running.
                        if ok or shell.ended:
                            ok = False
                            break
                if shell.ended:
                    break
        finally:
            shell.close()
            regions = region_names(work)
            killed = kill_leftovers(root)
            if killed:
                report.append("killed %d process(es) still naming the scratch directory" % len(killed))
                ok = False
                remove_shared_objects(regions)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return ok


def main():
    parser = argparse.ArgumentParser(description="Runs a guide page's console sessions.")
    parser.add_argument("--stage", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--refusal", action="store_true")
    parser.add_argument("--verbose", action="store_true", help="each command's output in the report")
    parser.add_argument("--needs-debugger", action="store_true")
    parser.add_argument("page")
    args = parser.parse_args()
    if args.needs_debugger and debugger_refused():
        print("%s skipped: %s" % (args.page, debugger_refused()))
        return SKIPPED
    stage = os.path.abspath(args.stage)
    source = os.path.abspath(args.source)
    lock = lock_runner()
    report = []
    started = time.monotonic()
    ok = run_page(args.page, stage, source, report, args.verbose)
    print("\n".join(report), flush=True)
    print("%s: %s in %.1f s" % (args.page, "passed" if ok else "FAILED", time.monotonic() - started), flush=True)
    lock.close()
    if not args.refusal:
        return 0 if ok else 1
    with open(args.page) as f:
        wanted = re.findall(r"<!-- refused: (.*?) -->", f.read())
    text = "\n".join(report)
    absent = [w for w in wanted if w not in text]
    with open(args.page) as f:
        absent += ["(never) " + w for w in re.findall(r"<!-- never: (.*?) -->", f.read()) if w in text]
    if ok or absent or not wanted:
        print("the faulty page was not refused as planted: %s" % absent)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

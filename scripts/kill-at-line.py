#!/usr/bin/python3
# Runs a command with its standard error written to a log, and kills it with SIGKILL the moment
# a line matching a pattern is written (or a delay after it), as a crash at that moment ends it;
# with "both", its give-back helper (the child that outlives it) too. The log passes through a
# pipe, so the kill follows the line at once, not at the next look at a file.
#   kill-at-line.py <log> <pattern> <delay in s> mixer|both <command...>
# Prints the command's pid and its helper's ("-" for none) once it is killed; exits non-zero
# when no line matched within 30 s or the command ended first.
import os
import re
import select
import signal
import subprocess
import sys
import time

log_path, pattern = sys.argv[1], re.compile(sys.argv[2])
delay, who = float(sys.argv[3]), sys.argv[4]
command = sys.argv[5:]


def helper_of(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            children = [int(c) for c in f.read().split()]
    except OSError:
        return None
    for c in children:
        try:
            with open("/proc/%d/cmdline" % c, "rb") as f:
                if b"--give-back-after-exit" in f.read():
                    return c
        except OSError:
            pass
    return None


with open(log_path, "wb") as log:
    mixer = subprocess.Popen(command, stdout=sys.stderr, stderr=subprocess.PIPE)
    fd = mixer.stderr.fileno()
    pending = b""
    matched_at = None
    end = time.monotonic() + 30
    while True:
        now = time.monotonic()
        if matched_at is not None and now >= matched_at + delay:
            break
        limit = (matched_at + delay if matched_at is not None else end) - now
        if matched_at is None and limit <= 0:
            print("no line matching %r in 30 s" % sys.argv[2], file=sys.stderr)
            mixer.kill()
            sys.exit(1)
        ready, _, _ = select.select([fd], [], [], max(limit, 0))
        if not ready:
            continue
        data = os.read(fd, 65536)
        if not data:
            print("the command ended before a line matching %r" % sys.argv[2], file=sys.stderr)
            sys.exit(1)
        log.write(data)
        log.flush()
        if matched_at is None:
            pending += data
            lines = pending.split(b"\n")
            pending = lines.pop()
            if any(pattern.search(line.decode(errors="replace")) for line in lines):
                matched_at = time.monotonic()
    helper = helper_of(mixer.pid)
    if who == "both" and helper is None:
        mixer.kill()
        print("no helper of the mixer to kill", file=sys.stderr)
        sys.exit(1)
    os.kill(mixer.pid, signal.SIGKILL)
    if who == "both":
        os.kill(helper, signal.SIGKILL)
    while True:  # what it wrote before the kill
        data = os.read(fd, 65536)
        if not data:
            break
        log.write(data)
    mixer.wait()
print(mixer.pid, helper if helper is not None else "-")

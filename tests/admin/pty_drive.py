#!/usr/bin/env python3
# Runs a command on a new pseudo-terminal and talks to it:
#   pty_drive.py STEP... -- COMMAND ARGS...
# Steps, in order:
#   e:REGEX   wait (at most 30 s) until the output since the last match
#             matches the regular expression
#   s:TEXT    type TEXT (Python escapes: \n, \r, \x04 ...)
#   n:REGEX   the output so far since the last match must NOT match
#   x         wait (at most 30 s) for the command to end
# Prints the whole transcript, then "ELAPSED name seconds" lines (time from
# the last send to each match, e:... steps only) and "STATUS n" on stdout.
# Exit status 0 when every step held, 3 when one did not.
import os, pty, re, select, signal, sys, time

args = sys.argv[1:]
split = args.index("--")
steps, command = args[:split], args[split + 1:]

pid, fd = pty.fork()
if pid == 0:
    os.execvp(command[0], command)

out = b""
mark = 0
last_send = time.monotonic()
lines = []
status = None

# Reads what is there within timeout: "data", "idle" or "eof".
def pump(timeout):
    global out
    r, _, _ = select.select([fd], [], [], timeout)
    if not r:
        return "idle"
    try:
        data = os.read(fd, 4096)
    except OSError:
        return "eof"
    if not data:
        return "eof"
    out += data
    return "data"

def reap(block):
    global status
    if status is not None:
        return True
    p, st = os.waitpid(pid, 0 if block else os.WNOHANG)
    if p == 0:
        return False
    status = os.waitstatus_to_exitcode(st)
    return True

def finish(ok, why=""):
    while pump(0.1) == "data":
        pass
    sys.stdout.write(out.decode("utf-8", "replace"))
    sys.stdout.write("\n")
    for l in lines:
        print(l)
    if status is None:
        try:
            os.killpg(pid, signal.SIGKILL)  # the command and its session
        except ProcessLookupError:
            pass
        reap(True)
    print("STATUS %s" % status)
    if not ok:
        print("STEP FAILED: %s" % why)
    sys.exit(0 if ok else 3)

for step in steps:
    kind, _, text = step.partition(":")
    if kind == "e":
        rx = re.compile(text.encode(), re.S)
        deadline = time.monotonic() + 30
        while True:
            m = rx.search(out, mark)
            if m:
                lines.append("ELAPSED %s %.2f" % (text, time.monotonic() - last_send))
                mark = m.end()
                break
            left = deadline - time.monotonic()
            if left <= 0 or pump(min(left, 0.2)) == "eof":
                if rx.search(out, mark):
                    continue
                finish(False, "never saw " + text)
    elif kind == "n":
        if re.search(text.encode(), out[mark:], re.S):
            finish(False, "saw " + text)
    elif kind == "s":
        os.write(fd, text.encode().decode("unicode_escape").encode("latin-1"))
        last_send = time.monotonic()
    elif kind == "x":
        deadline = time.monotonic() + 30
        while not reap(False):
            if time.monotonic() > deadline:
                finish(False, "the command did not end")
            pump(0.1)
    else:
        finish(False, "bad step " + step)
finish(True)

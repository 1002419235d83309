"""What the fixture scripts that start local servers share: openssl runs,
pid files, ending only a process that is still ours, and loopback ports."""

import os
import signal
import socket
import subprocess
import time


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def read_pid(state, name):
    try:
        with open(os.path.join(state, name + ".pid")) as f:
            return int(f.read().strip())
    except (OSError, ValueError):
        return None


def is_ours(pid, marker):
    """The pid still names our process (not a recycled pid): its command
    line holds `marker`."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return marker in f.read()
    except OSError:
        return False


def end_process(pid, marker):
    """Ends the process `pid` if it is still ours: SIGTERM, then SIGKILL
    after five seconds."""
    if pid is None or not is_ours(pid, marker):
        return
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    for _ in range(50):
        if not is_ours(pid, marker):
            return
        time.sleep(0.1)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]

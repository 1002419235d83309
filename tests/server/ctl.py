#!/usr/bin/env python3
"""Starts and stops the local test server for the CTest fixture.

    ctl.py start DIR [--lifetime SECONDS]
    ctl.py stop DIR

start: makes DIR, generates a CA and a server certificate for 127.0.0.1,
localhost and xn--bcher-kva.localhost (an international name, which
resolves to the loopback address like every *.localhost) signed by it (DIR/ca.pem, DIR/server.pem, DIR/server.key), a
self-signed certificate for the untrusted TLS port (DIR/bad.pem,
DIR/bad.key), starts server.py detached, waits until it listens and leaves
DIR/info.txt and DIR/server.pid behind.
stop: ends the process named in DIR/server.pid, and only that one.
"""

import os
import signal
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
START_TIMEOUT_SECONDS = 20
# "bücher.localhost" in the ASCII form that certificates and Host fields use.
IDN_HOST = "xn--bcher-kva.localhost"


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_certificates(state):
    ext = os.path.join(state, "server.ext")
    with open(ext, "w") as f:
        f.write("basicConstraints=CA:FALSE\n"
                "keyUsage=digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\n"
                "subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:" + IDN_HOST + "\n")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
            "-keyout", "ca.key", "-out", "ca.pem",
            "-subj", "/CN=Loomwire Test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=state)
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key",
            "-out", "server.csr", "-subj", "/CN=127.0.0.1", cwd=state)
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem",
            "-CAkey", "ca.key", "-CAcreateserial", "-days", "2",
            "-extfile", "server.ext", "-out", "server.pem", cwd=state)
    # Self-signed, same names: only trust is missing.
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
            "-keyout", "bad.key", "-out", "bad.pem", "-subj", "/CN=127.0.0.1",
            "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:" + IDN_HOST,
            cwd=state)


def read_pid(state):
    try:
        with open(os.path.join(state, "server.pid")) as f:
            return int(f.read().strip())
    except (OSError, ValueError):
        return None


def is_our_server(pid):
    """The pid still names a server.py process (not a recycled pid)."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return b"server.py" in f.read()
    except OSError:
        return False


def stop(state):
    pid = read_pid(state)
    if pid is not None and is_our_server(pid):
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        for _ in range(50):
            if not is_our_server(pid):
                break
            time.sleep(0.1)
        else:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
    for name in ("server.pid", "info.txt"):
        try:
            os.remove(os.path.join(state, name))
        except FileNotFoundError:
            pass
    return 0


def listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def start(state, lifetime):
    os.makedirs(state, exist_ok=True)
    stop(state)  # a server left from an interrupted run
    make_certificates(state)
    log = open(os.path.join(state, "server.log"), "ab")
    args = [sys.executable, os.path.join(HERE, "server.py"), state]
    if lifetime is not None:
        args += ["--lifetime", str(lifetime)]
    process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=log,
                               stderr=log, start_new_session=True)
    with open(os.path.join(state, "server.pid"), "w") as f:
        f.write("%d\n" % process.pid)
    info = os.path.join(state, "info.txt")
    deadline = time.monotonic() + START_TIMEOUT_SECONDS
    while time.monotonic() < deadline:
        if process.poll() is not None:
            print("ctl.py: server exited with %d" % process.returncode,
                  file=sys.stderr)
            return 1
        if os.path.exists(info):
            with open(info) as f:
                values = dict(line.strip().split("=", 1) for line in f if "=" in line)
            ports = [int(values[k]) for k in ("http_port", "https_port", "bad_tls_port")]
            if all(listening(p) for p in ports):
                print("test server: " + " ".join("%s=%s" % kv for kv in values.items()))
                return 0
        time.sleep(0.05)
    print("ctl.py: server did not start in time", file=sys.stderr)
    stop(state)
    return 1


def main(argv):
    if len(argv) < 3 or argv[1] not in ("start", "stop"):
        print(__doc__, file=sys.stderr)
        return 2
    state = os.path.abspath(argv[2])
    if argv[1] == "stop":
        return stop(state)
    lifetime = None
    if len(argv) >= 5 and argv[3] == "--lifetime":
        lifetime = float(argv[4])
    return start(state, lifetime)


if __name__ == "__main__":
    sys.exit(main(sys.argv))

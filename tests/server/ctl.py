#!/usr/bin/env python3
"""Starts and stops the local test server for the CTest fixture.

    ctl.py start DIR [--lifetime SECONDS]
    ctl.py stop DIR

start: makes DIR, generates a CA and a server certificate for 127.0.0.1,
localhost and xn--bcher-kva.localhost (an international name, which
resolves to the loopback address like every *.localhost) signed by it (DIR/ca.pem, DIR/server.pem, DIR/server.key), a
self-signed certificate for the untrusted TLS port (DIR/bad.pem,
DIR/bad.key), one signed by the CA that expired in 2020 (DIR/expired.*) and
one signed by the CA for another host name only (DIR/wrong_host.*), starts
server.py detached, waits until it listens and leaves DIR/info.txt and
DIR/server.pid behind. Then starts two tinyproxy forward proxies on free
loopback ports, one open and one that asks for Basic credentials
(PROXY_USER, PROXY_PASSWORD), each allowed to tunnel to the server's TLS
ports, adds proxy_port, auth_proxy_port, proxy_user and proxy_password to
DIR/info.txt and leaves DIR/tinyproxy*.pid behind. Without tinyproxy the
proxies are left out, with a warning.
stop: ends the processes named in DIR/server.pid and DIR/tinyproxy*.pid,
and only those.
"""

import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "support"))
from ctl_common import (end_process, free_port, listening,  # noqa: E402
                        make_ca_and_server_certificate, openssl,
                        read_pid)

HERE = os.path.dirname(os.path.abspath(__file__))
START_TIMEOUT_SECONDS = 20
# "bücher.localhost" in the ASCII form that certificates and Host fields use.
IDN_HOST = "xn--bcher-kva.localhost"
PROXY_USER = "proxyuser"
PROXY_PASSWORD = "proxy-s3cret"
# The proxies: name in info.txt, pid file, Basic credentials or None.
PROXIES = (("proxy_port", "tinyproxy", None),
           ("auth_proxy_port", "tinyproxy_auth", (PROXY_USER, PROXY_PASSWORD)))


def make_certificates(state):
    make_ca_and_server_certificate(
        state, "Loomwire Test CA",
        "IP:127.0.0.1,DNS:localhost,DNS:" + IDN_HOST)
    # Self-signed, same names: only trust is missing.
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
            "-keyout", "bad.key", "-out", "bad.pem", "-subj", "/CN=127.0.0.1",
            "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:" + IDN_HOST,
            cwd=state)
    # Signed by the CA, right names, but expired long ago: only the dates
    # are wrong. `openssl ca` is the tool that takes dates in the past.
    with open(os.path.join(state, "ca.cnf"), "w") as f:
        f.write("[ca]\ndefault_ca=test_ca\n[test_ca]\ndatabase=index.txt\n"
                "new_certs_dir=.\nserial=serial\ndefault_md=sha256\n"
                "policy=any\nunique_subject=no\n[any]\ncommonName=supplied\n")
    with open(os.path.join(state, "index.txt"), "w"):
        pass
    with open(os.path.join(state, "serial"), "w") as f:
        f.write("1000\n")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "expired.key",
            "-out", "expired.csr", "-subj", "/CN=127.0.0.1", cwd=state)
    openssl("ca", "-batch", "-config", "ca.cnf", "-cert", "ca.pem",
            "-keyfile", "ca.key", "-in", "expired.csr", "-out", "expired.pem",
            "-startdate", "20200101000000Z", "-enddate", "20200102000000Z",
            "-extfile", "server.ext", "-notext", cwd=state)
    # Signed by the CA, valid, but for another host name only.
    with open(os.path.join(state, "wrong_host.ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\n"
                "extendedKeyUsage=serverAuth\n"
                "subjectAltName=DNS:wrong-host.example\n")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "wrong_host.key",
            "-out", "wrong_host.csr", "-subj", "/CN=wrong-host.example",
            cwd=state)
    openssl("x509", "-req", "-in", "wrong_host.csr", "-CA", "ca.pem",
            "-CAkey", "ca.key", "-CAcreateserial", "-days", "2",
            "-extfile", "wrong_host.ext", "-out", "wrong_host.pem", cwd=state)


def proxy_config(state, name):
    return os.path.join(state, name + ".conf")


def stop(state):
    end_process(read_pid(state, "server"), b"server.py")
    for _, name, _ in PROXIES:
        end_process(read_pid(state, name),
                    proxy_config(state, name).encode())
        try:
            os.remove(os.path.join(state, name + ".pid"))
        except FileNotFoundError:
            pass
    for name in ("server.pid", "info.txt"):
        try:
            os.remove(os.path.join(state, name))
        except FileNotFoundError:
            pass
    return 0


def start_proxies(state, values):
    """Starts the tinyproxy instances; gives their info.txt lines."""
    tinyproxy = shutil.which("tinyproxy")
    if not tinyproxy:
        print("ctl.py: tinyproxy not found (scripts/deps.sh test); "
              "the proxy tests will fail", file=sys.stderr)
        return {}
    tls_ports = [values[k] for k in
                 ("https_port", "bad_tls_port", "expired_tls_port",
                  "wrong_host_tls_port")]
    started = {}
    for key, name, credentials in PROXIES:
        port = free_port()
        lines = ["Port %d" % port, "Listen 127.0.0.1", "Allow 127.0.0.1",
                 "Timeout 60", "MaxClients 200", "LogLevel Connect",
                 "DisableViaHeader Yes"]
        lines += ["ConnectPort %s" % p for p in tls_ports]
        if credentials:
            lines.append("BasicAuth %s %s" % credentials)
        if os.geteuid() == 0:
            # tinyproxy will not keep running as root.
            lines += ["User nobody", "Group nogroup"]
        config = proxy_config(state, name)
        with open(config, "w") as f:
            f.write("\n".join(lines) + "\n")
        log = open(os.path.join(state, name + ".log"), "ab")
        # In the foreground (-d), so the pid is the proxy's own.
        process = subprocess.Popen([tinyproxy, "-d", "-c", config],
                                   stdin=subprocess.DEVNULL, stdout=log,
                                   stderr=log, start_new_session=True)
        with open(os.path.join(state, name + ".pid"), "w") as f:
            f.write("%d\n" % process.pid)
        started[key] = (port, process)
    deadline = time.monotonic() + START_TIMEOUT_SECONDS
    waiting = dict(started)
    while waiting and time.monotonic() < deadline:
        for key, (port, process) in list(waiting.items()):
            if process.poll() is not None:
                print("ctl.py: tinyproxy exited with %d" % process.returncode,
                      file=sys.stderr)
                return None
            if listening(port):
                del waiting[key]
        time.sleep(0.05)
    if waiting:
        print("ctl.py: tinyproxy did not start in time", file=sys.stderr)
        return None
    info = {key: str(port) for key, (port, _) in started.items()}
    info["proxy_user"] = PROXY_USER
    info["proxy_password"] = PROXY_PASSWORD
    return info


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
            ports = [int(values[k]) for k in
                     ("http_port", "https_port", "bad_tls_port",
                      "expired_tls_port", "wrong_host_tls_port")]
            if all(listening(p) for p in ports):
                proxies = start_proxies(state, values)
                if proxies is None:
                    stop(state)
                    return 1
                if proxies:
                    values.update(proxies)
                    tmp = info + ".tmp"
                    with open(tmp, "w") as f:
                        f.write("".join("%s=%s\n" % kv
                                        for kv in values.items()))
                    os.replace(tmp, info)
                print("test server: " + " ".join(
                    "%s=%s" % kv for kv in values.items()
                    if kv[0] != "proxy_password"))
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

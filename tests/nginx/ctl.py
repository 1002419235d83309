#!/usr/bin/env python3
"""Starts and stops nginx for the HTTP/2 tests (CTest fixture "nginx").

    ctl.py start DIR
    ctl.py stop DIR

start: makes DIR, a CA and a server certificate for 127.0.0.1 and localhost
signed by it (DIR/ca.pem, DIR/server.pem, DIR/server.key), the files nginx
serves (DIR/www/NAME, random bytes, for the test to compare with) and
DIR/nginx.conf from nginx.conf.in beside this script, with three free
loopback ports: HTTPS offering HTTP/2, HTTPS with HTTP/1.1 only and plain
http. Starts nginx detached, waits until every port accepts connections
and leaves DIR/info.txt (h2_port, h1_tls_port, http_port, ca_file,
access_log, www, files) and DIR/nginx.pid behind. Every request is logged
to DIR/access.log (format in nginx.conf.in). Without nginx it writes
"nginx=missing" to DIR/info.txt and succeeds, so that the tests can say
why they skip.
stop: ends the nginx named in DIR/nginx.pid, and only that one.
$LOOMWIRE_NGINX names the nginx program to start.
"""

import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "support"))
from ctl_common import (end_process, free_port, listening,  # noqa: E402
                        make_ca_and_server_certificate, read_pid)

HERE = os.path.dirname(os.path.abspath(__file__))
START_TIMEOUT_SECONDS = 20
# What nginx serves: name and size. Random content, so that a body made of
# another stream's bytes never matches.
FILES = (("1k", 1024), ("4k", 4096), ("16k", 16384), ("64k", 65536))
# /slow/NAME under the HTTP/2 port goes out at this many bytes a second.
SLOW_RATE = 4096
# A port taken by someone else between our look and nginx's bind: a few
# more tries with new ports.
START_ATTEMPTS = 3


def find_nginx():
    """$LOOMWIRE_NGINX when set, else nginx on the PATH or in sbin; None
    when that is not an executable file."""
    candidates = ([os.environ["LOOMWIRE_NGINX"]]
                  if os.environ.get("LOOMWIRE_NGINX") else
                  [shutil.which("nginx") or "", "/usr/sbin/nginx",
                   "/usr/local/sbin/nginx"])
    return next((p for p in candidates
                 if os.path.isfile(p) and os.access(p, os.X_OK)), None)


def make_certificates(state):
    make_ca_and_server_certificate(state, "Loomwire nginx Test CA",
                                   "IP:127.0.0.1,DNS:localhost")


def make_files(state):
    www = os.path.join(state, "www")
    os.makedirs(www, exist_ok=True)
    for name, size in FILES:
        with open(os.path.join(www, name), "wb") as f:
            f.write(os.urandom(size))
    for sub in ("body", "proxy", "fastcgi", "uwsgi", "scgi"):
        os.makedirs(os.path.join(state, "tmp", sub), exist_ok=True)
    return www


def config_path(state):
    return os.path.join(state, "nginx.conf")


def stop(state):
    end_process(read_pid(state, "nginx"), config_path(state).encode())
    for name in ("nginx.pid", "info.txt"):
        try:
            os.remove(os.path.join(state, name))
        except FileNotFoundError:
            pass
    return 0


def write_info(state, values):
    info = os.path.join(state, "info.txt")
    with open(info + ".tmp", "w") as f:
        f.write("".join("%s=%s\n" % kv for kv in values.items()))
    os.replace(info + ".tmp", info)


def write_config(state, ports):
    with open(os.path.join(HERE, "nginx.conf.in")) as f:
        text = f.read()
    # nginx started by root hands its workers to "nobody", who may not
    # read a folder of the build tree.
    user = "user root;" if os.geteuid() == 0 else ""
    for key, value in (("@STATE@", state), ("@USER@", user),
                       ("@SLOW_RATE@", str(SLOW_RATE)),
                       ("@H2_PORT@", str(ports["h2_port"])),
                       ("@H1_TLS_PORT@", str(ports["h1_tls_port"])),
                       ("@HTTP_PORT@", str(ports["http_port"]))):
        text = text.replace(key, value)
    with open(config_path(state), "w") as f:
        f.write(text)


def start_nginx(state, nginx):
    """One try on new ports; the ports, or None when nginx did not come up."""
    ports = {key: free_port()
             for key in ("h2_port", "h1_tls_port", "http_port")}
    write_config(state, ports)
    log = open(os.path.join(state, "nginx.out"), "ab")
    # In the foreground (daemon off), so the pid is the master's own.
    process = subprocess.Popen(
        [nginx, "-p", state, "-c", config_path(state),
         "-e", os.path.join(state, "error.log")],
        stdin=subprocess.DEVNULL, stdout=log, stderr=log,
        start_new_session=True)
    with open(os.path.join(state, "nginx.pid"), "w") as f:
        f.write("%d\n" % process.pid)
    deadline = time.monotonic() + START_TIMEOUT_SECONDS
    while time.monotonic() < deadline:
        if process.poll() is not None:
            print("ctl.py: nginx exited with %d" % process.returncode,
                  file=sys.stderr)
            return None
        if all(listening(p) for p in ports.values()):
            return ports
        time.sleep(0.05)
    print("ctl.py: nginx did not start in time", file=sys.stderr)
    stop(state)
    return None


def start(state):
    os.makedirs(state, exist_ok=True)
    stop(state)  # an nginx left from an interrupted run
    nginx = find_nginx()
    if not nginx:
        print("ctl.py: nginx not found (scripts/deps.sh test installs "
              "nginx-light); the HTTP/2 tests will skip", file=sys.stderr)
        write_info(state, {"nginx": "missing"})
        return 0
    make_certificates(state)
    www = make_files(state)
    access_log = os.path.join(state, "access.log")
    for _ in range(START_ATTEMPTS):
        # A fresh log for each run: the tests read it whole.
        with open(access_log, "w"):
            pass
        ports = start_nginx(state, nginx)
        if ports:
            break
    else:
        try:
            with open(os.path.join(state, "error.log")) as f:
                sys.stderr.write(f.read()[-4000:])
        except OSError:
            pass
        return 1
    values = dict((k, str(v)) for k, v in ports.items())
    values.update(ca_file=os.path.join(state, "ca.pem"),
                  access_log=access_log, www=www,
                  files=",".join(name for name, _ in FILES))
    write_info(state, values)
    print("nginx: " + " ".join("%s=%s" % kv for kv in ports.items()))
    return 0


def main(argv):
    if len(argv) != 3 or argv[1] not in ("start", "stop"):
        print(__doc__, file=sys.stderr)
        return 2
    state = os.path.abspath(argv[2])
    return stop(state) if argv[1] == "stop" else start(state)


if __name__ == "__main__":
    sys.exit(main(sys.argv))

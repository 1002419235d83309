#!/usr/bin/env python3
"""Command-line tests of lwget against the local test server.

    cli_test.py PATH_TO_LWGET

The server's ports come from $LOOMWIRE_TEST_SERVER_DIR/info.txt (the CTest
fixture "server" starts it); HTTPS trusts $LOOMWIRE_CA_FILE. Every run of
lwget has a time limit, and every file lives in a temporary folder.
"""

import os
import pty
import re
import select
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

LWGET = None
INFO = {}
RUN_TIMEOUT_SECONDS = 60


def pattern(n):
    """The body of /bytes?n=N: byte i is 'a' + i % 26."""
    return bytes(ord("a") + i % 26 for i in range(n))


def http(path):
    return "http://127.0.0.1:%s%s" % (INFO["http_port"], path)


def https(path):
    return "https://localhost:%s%s" % (INFO["https_port"], path)


def request_log(key):
    """The server's log lines of the requests made with log=KEY."""
    url = http("/request-log?log=" + urllib.parse.quote(key))
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(url, timeout=10) as reply:
        return reply.read().decode("latin-1").splitlines()


def cache_requests(key):
    """How many requests the server's /cache?key=KEY got."""
    url = http("/cache-hits?key=" + urllib.parse.quote(key))
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(url, timeout=10) as reply:
        first = reply.read().decode("ascii").splitlines()[0]
    return int(first.split()[1])


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Result:
    def __init__(self, completed, seconds):
        self.code = completed.returncode
        self.out = completed.stdout
        self.err = completed.stderr.decode("utf-8", "replace")
        self.seconds = seconds


def run(*args, cwd=None, env=None, stdin=None, timeout=RUN_TIMEOUT_SECONDS):
    start = time.monotonic()
    completed = subprocess.run([LWGET, *args], cwd=cwd, env=env,
                               input=stdin, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=timeout)
    result = Result(completed, time.monotonic() - start)
    # Under the sanitizers a report would otherwise pass for an ordinary
    # failure with status 1.
    for marker in ("Sanitizer", "runtime error:"):
        if marker in result.err:
            raise AssertionError("lwget %s:\n%s" % (" ".join(args),
                                                     result.err))
    return result


class LwgetTestCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="lwget-cli-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def assertOk(self, result):
        self.assertEqual(result.code, 0, result.err)

    def assertUsage(self, result, text):
        self.assertEqual(result.code, 2, result.err)
        self.assertIn(text, result.err)
        self.assertIn("usage: lwget [OPTIONS] URL...", result.err)
        self.assertEqual(result.out, b"")


class Output(LwgetTestCase):
    def test_body_to_stdout_file_and_remote_name(self):
        r = run(http("/bytes?n=100000"))
        self.assertOk(r)
        self.assertEqual(r.out, pattern(100000))
        self.assertEqual(r.err, "")  # no terminal: no bar

        # Several URLs with -o: the bodies one after the other, in order.
        r = run("-o", self.path("both"), http("/bytes?n=30"),
                http("/status/201?body=second"))
        self.assertOk(r)
        self.assertEqual(r.out, b"")
        self.assertEqual(self.read("both"), pattern(30) + b"second")

        r = run("-O", http("/bytes?n=5000&chunked=1"), cwd=self.dir)
        self.assertOk(r)
        self.assertEqual(self.read("bytes"), pattern(5000))

        # An empty body still makes the file.
        r = run("-O", http("/status/200"), cwd=self.dir)
        self.assertOk(r)
        self.assertEqual(self.read("200"), b"")

    def test_remote_name_refuses_names_outside_the_folder(self):
        for url in (http("/"), http("/status/"), http("/a/%2e%2e"),
                    http("/a/..")):
            r = run("-O", url, cwd=self.dir)
            self.assertEqual(r.code, 2, url + ": " + r.err)
            self.assertIn("lwget: ", r.err)
        self.assertEqual(os.listdir(self.dir), [])

        # A link planted under the name is not followed.
        outside = self.path("outside")
        with open(outside, "wb") as f:
            f.write(b"keep")
        os.mkdir(self.path("work"))
        os.symlink(outside, self.path("work/bytes"))
        r = run("-O", http("/bytes?n=10"), cwd=self.path("work"))
        self.assertEqual(r.code, 23, r.err)
        self.assertEqual(self.read("outside"), b"keep")

    def test_include_and_verbose(self):
        # The head as received: the status line with its version, the
        # fields in their order and letter case, repeats kept.
        r = run("-i", http("/headers?x-b=2&X-A=1&x-b=3"))
        self.assertOk(r)
        head, _, body = r.out.partition(b"\r\n\r\n")
        self.assertTrue(head.startswith(b"HTTP/1.1 200 OK\r\n"), r.out)
        self.assertIn(b"\r\nx-b: 2\r\nX-A: 1\r\nx-b: 3\r\n", head + b"\r\n")
        self.assertEqual(body, b"ok")

        # With -L every hop's head, then the body of the last.
        r = run("-i", "-L", http("/chain?n=2"))
        self.assertOk(r)
        parts = r.out.split(b"\r\n\r\n")
        self.assertEqual([p.split(b"\r\n")[0] for p in parts[:3]],
                         [b"HTTP/1.1 302 Found"] * 2 + [b"HTTP/1.1 200 OK"])
        self.assertIn(b"\r\nLocation: /chain?n=1", parts[0])
        self.assertEqual(parts[3], b"done")

    def test_include_streams_the_body_after_the_head(self):
        # The head goes out with the first piece of body, and the rest of
        # the body follows as it arrives, not at the end of the transfer.
        proc = subprocess.Popen(
            [LWGET, "-i", http("/slow?n=40&chunk=10&interval_ms=700")],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            seen = b""
            deadline = time.monotonic() + 20
            while b"\r\n\r\n" + pattern(10) not in seen:
                left = deadline - time.monotonic()
                self.assertGreater(left, 0, seen)
                ready, _, _ = select.select([proc.stdout], [], [], left)
                if not ready:
                    continue
                piece = os.read(proc.stdout.fileno(), 4096)
                self.assertTrue(piece, seen)  # not at its end yet
                seen += piece
            # Three more pieces are still to come.
            self.assertIsNone(proc.poll())
            self.assertTrue(seen.startswith(b"HTTP/1.1 200 OK\r\n"), seen)
            self.assertNotIn(pattern(40), seen)
            rest, err = proc.communicate(timeout=RUN_TIMEOUT_SECONDS)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        self.assertEqual(proc.returncode, 0, err)
        head, _, body = (seen + rest).partition(b"\r\n\r\n")
        self.assertIn(b"\r\nContent-Length: 40", head)
        self.assertEqual(body, pattern(40))

    def test_bodies_are_written_as_they_arrive(self):
        # 200 MB through a process that stays far below that in memory.
        probe = ("import resource, subprocess, sys\n"
                 "code = subprocess.run(sys.argv[1:]).returncode\n"
                 "print(code, resource.getrusage("
                 "resource.RUSAGE_CHILDREN).ru_maxrss)\n")
        out = subprocess.run(
            [sys.executable, "-c", probe, LWGET, "-o", "/dev/null",
             http("/bytes?n=200000000")], stdout=subprocess.PIPE,
            timeout=RUN_TIMEOUT_SECONDS).stdout.split()
        self.assertEqual(out[0], b"0")
        if not os.environ.get("LWGET_TEST_SANITIZED"):
            self.assertLess(int(out[1]), 100 * 1024)  # kB

        # A connection lost half way leaves what arrived, and says so.
        url = http("/drop?n=100000&after=40000")
        r = run("-o", self.path("part"), url)
        self.assertEqual(r.code, 18, r.err)
        self.assertIn("lwget: %s: The network connection was lost." % url,
                      r.err)
        part = self.read("part")
        self.assertEqual(part, pattern(len(part)))

    def test_highly_compressed_body_is_written_whole(self):
        # 1 GiB from about 1 MB of gzip; 1 MiB runs of one letter each.
        n = 1 << 30
        probe = ("import resource, subprocess, sys\n"
                 "code = subprocess.run(sys.argv[1:]).returncode\n"
                 "print(code, resource.getrusage("
                 "resource.RUSAGE_CHILDREN).ru_maxrss)\n")
        out = subprocess.run(
            [sys.executable, "-c", probe, LWGET, "-o", self.path("big"),
             http("/coded?coding=gzip&n=%d&runs=1" % n)],
            stdout=subprocess.PIPE, timeout=RUN_TIMEOUT_SECONDS * 4).stdout
        out = out.split()
        self.assertEqual(out[0], b"0")
        if not os.environ.get("LWGET_TEST_SANITIZED"):
            self.assertLess(int(out[1]), 100 * 1024)  # kB
        self.assertEqual(os.path.getsize(self.path("big")), n)
        with open(self.path("big"), "rb") as f:
            for k in range(n >> 20):
                block = f.read(1 << 20)
                if block != bytes([ord("a") + k % 26]) * (1 << 20):
                    self.fail("block %d differs" % k)

    def test_write_failure_is_a_failed_transfer(self):
        if not os.access("/dev/full", os.W_OK):
            self.skipTest("no /dev/full")
        for args in ([], ["-i"]):  # written as it arrives, and at the end
            r = run(*args, "-o", "/dev/full", http("/bytes?n=10"))
            self.assertEqual(r.code, 23, r.err)
            self.assertIn("cannot write '/dev/full'", r.err)

    def test_progress_bar(self):
        r = run("--progress", "bar", "-o", self.path("f"),
                http("/bytes?n=300000"))
        self.assertOk(r)
        self.assertIn("\r", r.err)
        self.assertIn("100.0%", r.err)
        self.assertIn("300.0 kB / 300.0 kB", r.err)
        self.assertTrue(r.err.endswith("\n"))

        for quiet in (["-s"], ["--progress", "none"]):
            r = run(*quiet, "-o", self.path("f"), http("/bytes?n=10"))
            self.assertOk(r)
            self.assertEqual(r.err, "")


    def test_bar_and_bodies_on_one_terminal(self):
        # Body and bar share the terminal: a body's last line that has no
        # line feed must not be drawn over by the next URL's bar.
        master, slave = pty.openpty()
        try:
            p = subprocess.Popen([LWGET, "--progress", "bar",
                                  http("/bytes?n=3"),
                                  http("/status/200?body=second")],
                                 stdout=slave, stderr=slave)
            os.close(slave)
            slave = -1
            screen = b""
            deadline = time.monotonic() + RUN_TIMEOUT_SECONDS
            while time.monotonic() < deadline:
                ready, _, _ = select.select([master], [], [], 1)
                if not ready:
                    if p.poll() is not None:
                        break
                    continue
                try:
                    chunk = os.read(master, 65536)
                except OSError:  # the terminal closed
                    break
                if not chunk:
                    break
                screen += chunk
            self.assertEqual(p.wait(timeout=RUN_TIMEOUT_SECONDS), 0)
        finally:
            os.close(master)
            if slave >= 0:
                os.close(slave)
        self.assertIn(b"%", screen)  # a bar was drawn
        at = screen.index(b"abc")
        self.assertEqual(screen[at + 3:at + 4], b"\r", screen)
        self.assertEqual(screen[at + 4:at + 5], b"\n", screen)  # pty's CR LF
        self.assertIn(b"second", screen)


class Verbose(LwgetTestCase):
    def heads(self, result):
        """What -v printed: ("> " or "< ", first line, [(name, value)]) for
        each head, in order. Any other line on standard error than lwget's
        own messages fails."""
        heads, current = [], None
        for line in result.err.splitlines():
            if current is None and line.startswith("lwget: "):
                continue
            if line in (">", "<"):
                self.assertIsNotNone(current, result.err)
                heads.append(current)
                current = None
                continue
            self.assertIn(line[:2], ("> ", "< "), result.err)
            if current is None:
                current = (line[:2], line[2:], [])
            else:
                name, _, value = line[2:].partition(": ")
                current[2].append((name, value))
        self.assertIsNone(current, result.err)
        return heads

    def test_request_head_is_the_one_the_server_got(self):
        # /echo answers with the request line and fields as received.
        for url in (http("/echo?q=1"), https("/echo?q=1")):
            for args in (["-H", "X-Mine: 1", "-b", "c=1", "-A", "tool/2"],
                         ["-d", "a=1", "-H", "Content-Type: text/plain"],
                         ["-F", "f=v", "-H", "Accept: text/plain"],
                         ["-X", "PUT", "-d", ""]):
                r = run("-v", *args, url)
                self.assertOk(r)
                heads = self.heads(r)
                self.assertEqual([h[0] for h in heads], ["> ", "< "], r.err)
                mark, line, fields = heads[0]
                echoed = r.out.decode("utf-8").split("\n\n")[0].split("\n")
                method_and_target = line.rsplit(" ", 1)[0]
                self.assertEqual(method_and_target, echoed[0], args)
                self.assertEqual(line.rsplit(" ", 1)[1], "HTTP/1.1")
                self.assertEqual(sorted(fields),
                                 sorted(tuple(f.split(": ", 1))
                                        for f in echoed[1:]), args)
                self.assertEqual(heads[1][1], "HTTP/1.1 200 OK")

    def test_every_request_then_what_came_back(self):
        key = "lwget-verbose-%d" % os.getpid()
        cases = [
            (["-L"], http("/chain?n=2"),
             ["> GET /chain?n=2", "< HTTP/1.1 302 Found",
              "> GET /chain?n=1", "< HTTP/1.1 302 Found",
              "> GET /chain?n=0", "< HTTP/1.1 200 OK"]),
            (["-u", "ann:s3cret"], http("/basic-auth?user=ann&pass=s3cret"),
             ["> GET /basic-auth", "< HTTP/1.1 401 Unauthorized",
              "> GET /basic-auth", "< HTTP/1.1 200 OK"]),
            # The second 401 is the transfer layer's own Digest round trip.
            (["-u", "ann:s3cret"], http("/digest-auth?user=ann&pass=s3cret"),
             ["> GET /digest-auth", "< HTTP/1.1 401 Unauthorized",
              "> GET /digest-auth", "< HTTP/1.1 401 Unauthorized",
              "> GET /digest-auth", "< HTTP/1.1 200 OK"]),
            # Each attempt of a retry shows its own heads.
            (["--retry", "1", "--retry-delay", "0"],
             http("/flaky?key=%s&fail=1" % key),
             ["> GET /flaky", "< HTTP/1.1 503 Service Unavailable",
              "> GET /flaky", "< HTTP/1.1 200 OK"]),
            # A HEAD, and a request that got no answer.
            (["-I"], http("/bytes?n=5"),
             ["> HEAD /bytes?n=5", "< HTTP/1.1 200 OK"]),
            ([], http("/empty"), ["> GET /empty"]),
        ]
        for args, url, expected in cases:
            r = run("-v", *args, url)
            firsts = [mark + line for mark, line, _ in self.heads(r)]
            self.assertEqual(len(firsts), len(expected), r.err)
            for first, start in zip(firsts, expected):
                self.assertTrue(first.startswith(start), (args, r.err))
        # Only the answer to the challenge carries the credential.
        r = run("-v", "-u", "ann:s3cret",
                http("/basic-auth?user=ann&pass=s3cret"))
        carries = ["Authorization" in dict(fields)
                   for mark, _, fields in self.heads(r) if mark == "> "]
        self.assertEqual(carries, [False, True])

    def test_secrets_stay_hidden(self):
        basic = "YW5uOnMzY3JldA=="  # ann:s3cret
        cases = [
            (["-u", "ann:s3cret", http("/basic-auth?user=ann&pass=s3cret")],
             "Authorization", "Basic <hidden>", [basic]),
            (["-u", "ann:s3cret", http("/digest-auth?user=ann&pass=s3cret")],
             "Authorization", "Digest <hidden>", ["response=", "username="]),
            (["-H", "Authorization: Bearer tok-123", http("/echo")],
             "Authorization", "Bearer <hidden>", ["tok-123"]),
            (["-H", "Authorization: tok-456", http("/echo")],
             "Authorization", "<hidden>", ["tok-456"]),
        ]
        if "auth_proxy_port" in INFO:
            user, password = INFO["proxy_user"], INFO["proxy_password"]
            proxy = "http://%s:%s@127.0.0.1:%s" % (user, password,
                                                   INFO["auth_proxy_port"])
            cases.append((["-x", proxy, https("/bytes?n=5")],
                          "Proxy-Authorization", "Basic <hidden>", [password]))
        for args, name, shown, secrets in cases:
            r = run("-v", *args)
            self.assertOk(r)
            sent = [dict(fields) for mark, _, fields in self.heads(r)
                    if mark == "> "]
            self.assertIn(shown, [h.get(name) for h in sent], r.err)
            for secret in secrets:
                self.assertNotIn(secret, r.err)
        if "auth_proxy_port" in INFO:
            # The tunnel's CONNECT and the proxy's answer come first.
            firsts = [mark + line for mark, line, _ in self.heads(r)]
            self.assertEqual(firsts[0], "> CONNECT localhost:%s HTTP/1.1"
                             % INFO["https_port"])
            self.assertTrue(firsts[1].startswith("< HTTP/1."), firsts)
            self.assertEqual(firsts[2:], ["> GET /bytes?n=5 HTTP/1.1",
                                          "< HTTP/1.1 200 OK"])


class Requests(LwgetTestCase):
    def echo(self, *args):
        r = run(*args, http("/echo?q=1"))
        self.assertOk(r)
        text = r.out.decode("utf-8", "replace")
        request_line, _, rest = text.partition("\n")
        fields, _, body = rest.partition("\n\n")
        names = {}
        for line in fields.split("\n"):
            name, _, value = line.partition(": ")
            names.setdefault(name.lower(), []).append(value)
        return request_line, names, body

    def test_get_headers_and_user_agent(self):
        line, fields, body = self.echo("-H", "X-One: 1", "-H", "X-Two: a",
                                       "-H", "X-Two: b")
        self.assertEqual(line, "GET /echo?q=1")
        self.assertEqual(fields["x-one"], ["1"])
        self.assertEqual(fields["x-two"], ["a, b"])  # repeats joined
        version = run("-V").out.decode().split()[1]
        self.assertEqual(fields["user-agent"], ["lwget/" + version])

        _, fields, _ = self.echo("-A", "tool/2")
        self.assertEqual(fields["user-agent"], ["lwget/%s tool/2" % version])

    def test_post_bodies(self):
        line, fields, body = self.echo("-d", "a=1", "-d", "b=2")
        self.assertEqual(line, "POST /echo?q=1")
        self.assertEqual(body, "a=1&b=2")

        with open(self.path("body.bin"), "wb") as f:
            f.write(b"line one\nline two\n")
        _, _, body = self.echo("-d", "@" + self.path("body.bin"))
        self.assertEqual(body, "line one\nline two\n")

        # An empty body is still a POST.
        line, fields, body = self.echo("-d", "")
        self.assertEqual(line, "POST /echo?q=1")
        self.assertEqual(fields.get("content-length"), ["0"])
        self.assertEqual(body, "")

        r = run("-d", "@-", http("/echo"), stdin=b"from stdin")
        self.assertOk(r)
        self.assertTrue(r.out.endswith(b"\n\nfrom stdin"), r.out)

        r = run("-d", "@" + self.path("missing"), http("/echo"))
        self.assertUsage(r, "cannot read")

    def test_credentials(self):
        for kind in ("basic-auth", "digest-auth"):
            for parallel in ("1", "2"):
                url = http("/%s?user=ann&pass=s3cret" % kind)
                r = run("-Z", parallel, "-u", "ann:s3cret", url)
                self.assertOk(r)
                self.assertEqual(r.out, b"authenticated ann")
                # A POST carries its body again after the challenge.
                r = run("-Z", parallel, "-u", "ann:s3cret", "-d", "x=1", url)
                self.assertOk(r)
                # A refused or missing credential: the 401 is the answer.
                for user in (["-u", "ann:wrong"], []):
                    r = run("-Z", parallel, "-i", *user, url)
                    self.assertOk(r)
                    self.assertTrue(r.out.startswith(b"HTTP/1.1 401 "), r.out)
                    self.assertTrue(r.out.endswith(b"\r\n\r\nunauthorized"))
                    r = run("-Z", parallel, "-f", *user, url)
                    self.assertEqual(r.code, 22, kind + ": " + r.err)
                    self.assertIn("401", r.err)
                    self.assertEqual(r.out, b"")
                # Credentials in the URL are offered as -u would be, and
                # -u wins over them.
                bare = url.split("://", 1)[1]
                r = run("-Z", parallel, "http://ann:s3cret@" + bare)
                self.assertEqual(r.out, b"authenticated ann", r.err)
                r = run("-Z", parallel, "-u", "ann:wrong",
                        "http://ann:s3cret@" + bare)
                self.assertEqual(r.out, b"unauthorized", r.err)

    def test_credentials_stay_with_their_origin(self):
        # 127.0.0.1 and localhost are the same server, two origins: the
        # password goes to the first only.
        for kind in ("basic", "digest"):
            for parallel in ("1", "2"):
                key = "lwget-%d-%s-%s" % (os.getpid(), kind, parallel)
                target = "http://localhost:%s/auth/%s/ann/s3cret?log=%s" % (
                    INFO["http_port"], kind, key)
                r = run("-Z", parallel, "-u", "ann:s3cret",
                        http("/redirect?to=%s&log=%s" % (
                            urllib.parse.quote(target, safe=""), key)))
                self.assertOk(r)
                self.assertEqual(r.out, b"unauthorized")
                self.assertEqual(request_log(key), [
                    "127.0.0.1:%s /redirect -" % INFO["http_port"],
                    "localhost:%s /auth/%s/ann/s3cret -" % (
                        INFO["http_port"], kind)])

    def test_redirects_are_followed(self):
        target = urllib.parse.quote("/bytes?n=26", safe="")
        r = run(http("/redirect?code=302&to=" + target))
        self.assertOk(r)
        self.assertEqual(r.out, pattern(26))

    def test_time_limits(self):
        # A server that keeps trickling is cut by the total limit only.
        trickle = http("/slow?n=40&chunk=1&interval_ms=250")
        for args, code, bound in ((["-m", "1"], 28, 6),
                                  (["--max-time", "1"], 28, 6),
                                  (["--idle-timeout", "1"], 0, 30),
                                  (["--timeout", "1"], 0, 30)):
            r = run(*args, trickle)
            self.assertEqual(r.code, code, "%s: %s" % (args, r.err))
            self.assertLess(r.seconds, bound)
        stall = http("/stall?after=10&seconds=8")
        for args in (["--idle-timeout", "1"], ["-m", "1"]):
            r = run(*args, stall)
            self.assertEqual(r.code, 28, r.err)
            self.assertIn("lwget: %s: The request timed out." % stall, r.err)
            self.assertLess(r.seconds, 6)

    def test_https(self):
        r = run(https("/bytes?n=2000"))
        self.assertOk(r)
        self.assertEqual(r.out, pattern(2000))

        env = dict(os.environ)
        ca = env.pop("LOOMWIRE_CA_FILE", None)
        r = run(https("/bytes?n=10"), env=env)  # untrusted without the CA
        self.assertEqual(r.code, 60, r.err)
        r = run("--cacert", ca, https("/bytes?n=10"), env=env)
        self.assertOk(r)
        self.assertEqual(r.out, pattern(10))
        self.assertUsage(run("--cacert", self.path("none.pem"),
                             https("/bytes?n=10"), env=env),
                         "cannot read CA file")
        bad = "https://127.0.0.1:%s/bytes?n=10" % INFO["bad_tls_port"]
        r = run(bad)
        self.assertEqual(r.code, 60, r.err)
        self.assertIn("lwget: %s: An SSL error" % bad, r.err)
        # Verification is never turned off.
        for insecure in ("-k", "--insecure"):
            self.assertUsage(run(insecure, bad), "--cacert")

    def test_unicode_host(self):
        # Every *.localhost name is the loopback address; the certificate
        # names the ASCII form.
        ascii_host = "xn--bcher-kva.localhost"
        for scheme, port in (("http", INFO["http_port"]),
                             ("https", INFO["https_port"])):
            url = "%s://b\u00fccher.localhost:%s/echo" % (scheme, port)
            r = run("-v", url)
            self.assertOk(r)
            self.assertIn("> GET /echo", r.err)
            self.assertIn("> Host: %s:%s\n" % (ascii_host, port), r.err)
            self.assertIn(("\nHost: %s:%s\n" % (ascii_host, port)).encode(),
                          r.out)
        # A host with no ASCII form is refused before anything is sent.
        r = run("http://a\u2665b.localhost:%s/" % INFO["http_port"])
        self.assertUsage(r, "cannot parse URL")

        # A jar cookie set through the Unicode name goes to the ASCII one.
        jar = self.path("jar.xml")
        r = run("-b", jar, "http://B\u00dcCHER.localhost:%s/cookie?name=k"
                "&value=v&attrs=Max-Age%%3D60" % INFO["http_port"])
        self.assertOk(r)
        r = run("-b", jar, "http://%s:%s/echo" % (ascii_host,
                                                  INFO["http_port"]))
        self.assertIn(b"\nCookie: k=v\n", r.out)


class Cookies(LwgetTestCase):
    def test_jar_across_two_runs(self):
        jar = self.path("jar.xml")
        attrs = "Path=/; Max-Age=3600"
        login = http("/cookie?name=session&value=abc123&attrs=" +
                     urllib.parse.quote(attrs))
        temporary = http("/cookie?name=temp&value=t&attrs=Path%3D%2F")
        r = run("-b", jar, "-d", "user=ann", login, temporary)
        self.assertOk(r)
        text = open(jar, encoding="utf-8").read()
        self.assertIn("<CookieJar", text)
        self.assertIn('name="session"', text)
        self.assertIn('value="abc123"', text)
        self.assertNotIn('name="temp"', text)  # session cookies stay behind

        r = run("-b", jar, http("/echo"))
        self.assertOk(r)
        self.assertIn(b"\nCookie: session=abc123\n", r.out)

        # Without the jar the cookie is not sent.
        r = run(http("/echo"))
        self.assertNotIn(b"session=abc123", r.out)
        # Jar and an explicit field both go out.
        r = run("-b", jar, "-H", "Cookie: mine=1", http("/echo"))
        self.assertIn(b"\nCookie: session=abc123; mine=1\n", r.out)

    def test_data_folder_shares_the_platform_store_across_runs(self):
        data = self.path("data")
        env = dict(os.environ, LOOMWIRE_DATA_DIR=data)
        keep = http("/cookie?name=kept&value=k1&attrs=" +
                    urllib.parse.quote("Path=/; Max-Age=3600"))
        session = http("/cookie?name=temp&value=t&attrs=Path%3D%2F")
        self.assertOk(run(keep, session, env=env))
        self.assertEqual(os.stat(os.path.join(data, "cookies.sqlite")).st_mode
                         & 0o777, 0o600)
        self.assertEqual(os.stat(data).st_mode & 0o777, 0o700)

        r = run(http("/echo"), env=env)
        self.assertOk(r)
        self.assertIn(b"\nCookie: kept=k1\n", r.out)  # the session one stayed

        # Without the folder nothing persists, and -b still works beside it.
        env.pop("LOOMWIRE_DATA_DIR")
        self.assertNotIn(b"kept=k1", run(http("/echo"), env=env).out)
        jar = self.path("jar.xml")
        env["LOOMWIRE_DATA_DIR"] = data
        self.assertOk(run("-b", jar, http("/cookie?name=j&value=1&attrs=" +
                                          urllib.parse.quote("Max-Age=60")),
                          env=env))
        r = run("-b", jar, http("/echo"), env=env)
        self.assertIn(b"j=1", r.out)

    def test_missing_jar_file_is_created(self):
        for name in ("new.xml", "empty.xml"):
            jar = self.path(name)
            if name == "empty.xml":
                open(jar, "wb").close()  # an empty file is a new jar
            r = run("-b", jar, http("/bytes?n=1"))
            self.assertOk(r)
            self.assertIn("<CookieJar", open(jar, encoding="utf-8").read())

    def test_jar_file_problems(self):
        # Saving would replace a file that is no jar with an empty jar.
        notes = self.path("notes.txt")
        for text in (b"precious notes\n", b"<?xml version='1.0'?><Other/>"):
            with open(notes, "wb") as f:
                f.write(text)
            r = run("-b", notes, http("/cookie?name=a&value=1"))
            self.assertUsage(r, "is not a cookie jar file")
            self.assertEqual(self.read("notes.txt"), text)
        self.assertUsage(run("-b", self.dir, http("/bytes?n=1")),
                         "is a folder")
        self.assertUsage(run("-b", self.path("no/such/jar.xml"),
                             http("/bytes?n=1")), "cannot create cookie jar")

        # A jar that cannot be saved loses its cookies: a failure.
        r = run("-b", "/proc/lwget-test-jar.xml", http("/bytes?n=2"))
        self.assertEqual(r.code, 1, r.err)
        self.assertEqual(r.out, b"ab")
        self.assertEqual(
            r.err, "lwget: cannot save cookie jar '/proc/lwget-test-jar.xml'\n")

    def test_jar_that_is_not_a_regular_file(self):
        # Refused before anything is read or sent: a FIFO would block the
        # load, and saving would replace the node.
        nodes = [("fifo", lambda p: os.mkfifo(p, 0o600))]
        if os.geteuid() == 0:
            nodes.append(("device", lambda p: os.mknod(
                p, stat.S_IFCHR | 0o666, os.makedev(1, 3))))
        for name, make in nodes:
            with self.subTest(name):
                node = self.path(name)
                make(node)
                before = os.lstat(node)
                r = run("-b", node, http("/cookie?name=a&value=1"),
                        timeout=10)
                self.assertUsage(r, "is not a regular file")
                after = os.lstat(node)
                self.assertEqual((after.st_mode, after.st_ino, after.st_rdev),
                                 (before.st_mode, before.st_ino,
                                  before.st_rdev))

    def test_no_cookies_and_jar_conflict(self):
        for jar in (["-b", self.path("j")], ["-c", self.path("j")]):
            self.assertUsage(run(*jar, "--no-cookies", http("/")),
                             "cannot be combined")

    def test_cookie_text_and_separate_jars(self):
        # A text with "=" that names no file is sent as it is; no file
        # appears under that name.
        r = run("-b", "session=abc; theme=dark", http("/echo"), cwd=self.dir)
        self.assertOk(r)
        self.assertIn(b"\nCookie: session=abc; theme=dark\n", r.out)
        self.assertEqual(os.listdir(self.dir), [])
        # A file of that name is a jar.
        named = self.path("a=b")
        open(named, "wb").close()
        r = run("-b", named, http("/cookie?name=k&value=v&attrs=Max-Age%3D60"))
        self.assertOk(r)
        self.assertIn("<CookieJar", open(named, encoding="utf-8").read())

        # -c alone collects into a new jar; -b IN -c OUT reads one and
        # writes the other, IN left as it was.
        first = self.path("first.xml")
        r = run("-c", first, http("/cookie?name=a&value=1&attrs=Max-Age%3D60"))
        self.assertOk(r)
        self.assertIn('name="a"', open(first, encoding="utf-8").read())
        before = self.read("first.xml")
        second = self.path("second.xml")
        r = run("-b", first, "-c", second,
                http("/cookie?name=b&value=2&attrs=Max-Age%3D60"))
        self.assertOk(r)
        self.assertEqual(self.read("first.xml"), before)
        text = open(second, encoding="utf-8").read()
        self.assertIn('name="a"', text)
        self.assertIn('name="b"', text)
        r = run("-b", second, http("/echo"))
        self.assertIn(b"\nCookie: a=1; b=2\n", r.out)
        # -c over a file that is no jar is refused like -b.
        notes = self.path("notes.txt")
        with open(notes, "wb") as f:
            f.write(b"keep")
        self.assertUsage(run("-c", notes, http("/")), "not a cookie jar")
        self.assertEqual(self.read("notes.txt"), b"keep")


class Cache(LwgetTestCase):
    def test_cache_answers_the_next_run_from_the_cache_folder(self):
        env = dict(os.environ, LOOMWIRE_CACHE_DIR=self.path("cache"))
        key = "lwget-cache-%d" % os.getpid()
        url = http("/cache?key=%s&cc=max-age%%3D60" % key)
        r = run("--cache", url, env=env)
        self.assertOk(r)
        self.assertEqual(r.out, b"response 1")
        r = run("--cache", "-v", url, env=env)
        self.assertOk(r)
        self.assertEqual(r.out, b"response 1")
        self.assertIn("* the response came from the cache\n", r.err)
        self.assertEqual(cache_requests(key), 1)
        # Without --cache the server answers, and the cache stays as it was.
        r = run("-v", url, env=env)
        self.assertEqual(r.out, b"response 2")
        self.assertNotIn("from the cache", r.err)
        self.assertEqual(run("--cache", url, env=env).out, b"response 1")
        self.assertEqual(cache_requests(key), 2)

    def test_without_a_cache_folder_the_cache_lasts_the_run(self):
        env = dict(os.environ)
        env.pop("LOOMWIRE_CACHE_DIR", None)
        key = "lwget-memory-%d" % os.getpid()
        url = http("/cache?key=%s&cc=max-age%%3D60" % key)
        r = run("--cache", url, url, env=env)
        self.assertOk(r)
        self.assertEqual(r.out, b"response 1response 1")
        self.assertEqual(run("--cache", url, env=env).out, b"response 2")


class ExitStatus(LwgetTestCase):
    def test_statuses(self):
        r = run(http("/status/404?body=missing"))
        self.assertOk(r)
        self.assertEqual(r.out, b"missing")

        r = run("-f", http("/status/404?body=missing"))
        self.assertEqual(r.code, 22, r.err)
        self.assertEqual(r.out, b"")
        self.assertIn("404", r.err)
        r = run("-f", "-O", http("/status/404?body=missing"), cwd=self.dir)
        self.assertEqual(r.code, 22, r.err)
        self.assertEqual(os.listdir(self.dir), [])  # no file for an error
        self.assertEqual(run("-f", http("/status/399")).code, 0)
        self.assertEqual(run("-f", http("/status/500")).code, 22)

        dead = "http://127.0.0.1:%d/" % closed_port()
        r = run(dead)
        self.assertEqual(r.code, 7)
        # The library's description, then the transfer layer's detail.
        self.assertRegex(
            r.err, r"^lwget: %s: Could not connect to the server\. "
            r"\(Failed to connect to 127\.0\.0\.1 port \d+ .*"
            r"\(Connection refused\)\)\n$" % re.escape(dead))

    def test_worst_status_wins_and_the_rest_still_runs(self):
        dead = "http://127.0.0.1:%d/" % closed_port()
        for parallel in ("1", "3"):
            r = run("-f", "-Z", parallel, http("/bytes?n=3"), dead,
                    http("/status/503"), http("/bytes?n=4"))
            self.assertEqual(r.code, 22, r.err)
            self.assertEqual(r.out, b"abc" + b"abcd")
            self.assertIn(dead, r.err)  # which URL failed
            r = run("-Z", parallel, dead, http("/bytes?n=2"))
            self.assertEqual(r.code, 7, r.err)
            self.assertEqual(r.out, b"ab")

    def test_usage_errors(self):
        self.assertUsage(run(), "no URL given")
        self.assertUsage(run("--bogus", http("/")), "unknown option '--bogus'")
        self.assertUsage(run(http("/"), "-o"), "needs an argument")
        self.assertUsage(run("-Z", "zero", http("/")), "--parallel")
        self.assertUsage(run("example.com/x"), "cannot parse URL")
        self.assertUsage(run("http://127.0.0.1:99999/"), "cannot parse URL")
        self.assertUsage(run("ftp://127.0.0.1/x"), "unsupported scheme")
        self.assertUsage(run("http:///nohost"), "cannot parse URL")
        # A bad URL anywhere stops the run before the first transfer.
        r = run("-o", self.path("f"), http("/bytes?n=1"), "::bad::")
        self.assertEqual(r.code, 2)
        self.assertFalse(os.path.exists(self.path("f")))

    def test_help_and_version(self):
        r = run("--help")
        self.assertOk(r)
        self.assertIn(b"usage: lwget [OPTIONS] URL...", r.out)
        for option in (b"--output", b"--remote-name", b"--data", b"--header",
                       b"--user", b"--user-agent", b"--timeout",
                       b"--cookie-jar", b"--no-cookies", b"--include",
                       b"--verbose", b"--fail", b"--parallel", b"--progress",
                       b"--silent", b"--help", b"--version", b"--location",
                       b"--head", b"--request", b"--cookie", b"--cacert",
                       b"--write-out", b"--retry", b"--retry-delay",
                       b"--continue-at", b"--proxy", b"--form",
                       b"--compressed", b"--max-time", b"--connect-timeout",
                       b"--idle-timeout"):
            self.assertIn(option, r.out)
        r = run("-V")
        self.assertOk(r)
        self.assertRegex(r.out.decode(), r"^lwget \d+\.\d+")


class CurlOptions(LwgetTestCase):
    def echo(self, *args):
        r = run(*args)
        self.assertOk(r)
        head, _, body = r.out.partition(b"\n\n")
        return head.decode("latin-1"), body

    def test_methods(self):
        for args, line in (
                (["-X", "PUT"], "PUT /echo"),
                (["-X", "DELETE", "-d", "x=1"], "DELETE /echo"),
                (["--request", "PATCH"], "PATCH /echo"),
                (["-d", "x=1"], "POST /echo"),
                (["-L"], "GET /echo"),
                (["--compressed"], "GET /echo")):
            head, _ = self.echo(*args, http("/echo"))
            self.assertTrue(head.startswith(line + "\n"), "%s: %s" % (args, head))
        _, body = self.echo("-X", "PUT", "-d", "x=1", http("/echo"))
        self.assertEqual(body, b"x=1")

        # -I: a HEAD request and its head on standard output, no body.
        for args in (["-I"], ["--head"], ["-X", "HEAD", "-i"]):
            r = run(*args, http("/bytes?n=500"))
            self.assertOk(r)
            self.assertTrue(r.out.startswith(b"HTTP/1.1 200 OK\r\n"), r.out)
            self.assertIn(b"\r\nContent-Length: 500\r\n", r.out)
            self.assertTrue(r.out.endswith(b"\r\n\r\n"), r.out)

    def test_form(self):
        upload = self.path("up.bin")
        data = b"\x00binary\r\n--not-a-boundary\xff"
        with open(upload, "wb") as f:
            f.write(data)
        head, body = self.echo("-F", "name=ann", "-F", "file=@" + upload,
                               http("/echo"))
        self.assertTrue(head.startswith("POST /echo\n"), head)
        fields = dict(line.split(": ", 1) for line in head.split("\n")[1:])
        kind, _, boundary = fields["Content-Type"].partition("; boundary=")
        self.assertEqual(kind, "multipart/form-data")
        b = boundary.encode()
        self.assertEqual(body, (
            b"--" + b + b"\r\nContent-Disposition: form-data; name=\"name\""
            b"\r\n\r\nann\r\n--" + b + b"\r\nContent-Disposition: form-data; "
            b"name=\"file\"; filename=\"up.bin\"\r\nContent-Type: "
            b"application/octet-stream\r\n\r\n" + data + b"\r\n--" + b +
            b"--\r\n"))
        self.assertUsage(run("-F", "f=@" + self.path("missing"),
                             http("/echo")), "cannot read")

    def test_write_out(self):
        chain = http("/chain?n=2")
        r = run("-o", self.path("f"), "-w",
                "%{http_code} %{size_download} %{url_effective} "
                "%{content_type} %{exitcode}\\n%%\\t%{time_total}", chain)
        self.assertOk(r)
        first, second = r.out.decode().split("\n")
        self.assertEqual(first, "200 4 %s text/plain 0" % http("/chain?n=0"))
        self.assertRegex(second, r"^%\t\d+\.\d{6}$")
        self.assertEqual(self.read("f"), b"done")
        # After each body on standard output, for every URL, failures too.
        dead = "http://127.0.0.1:%d/" % closed_port()
        r = run("-w", "[%{http_code} %{exitcode}]", http("/bytes?n=3"),
                http("/status/404"), dead)
        self.assertEqual(r.code, 7, r.err)
        self.assertEqual(r.out, b"abc[200 0][404 0][000 7]")

        # The library's figures: times in order, where the last request
        # went, over which protocol.
        figures = ("%{time_namelookup} %{time_connect} %{time_appconnect} "
                   "%{time_starttransfer} %{time_total} %{speed_download} "
                   "%{num_redirects} %{remote_ip} %{remote_port} "
                   "%{http_version}\n")
        r = run("-o", "/dev/null", "-w", figures, chain,
                https("/bytes?n=100000"), dead)
        self.assertEqual(r.code, 7, r.err)
        lines = r.out.decode().splitlines()
        self.assertEqual(len(lines), 3, r.out)
        for line, tls, redirects, port, version in (
                (lines[0], False, "2", INFO["http_port"], "1.1"),
                (lines[1], True, "0", INFO["https_port"], "1.1")):
            words = line.split()
            for word in words[:5]:
                self.assertRegex(word, r"^\d+\.\d{6}$")
            lookup, connect, tls_up, first, total = map(float, words[:5])
            self.assertLessEqual(lookup, connect)
            self.assertEqual(tls_up > 0, tls, line)
            self.assertLessEqual(max(connect, tls_up), first)
            self.assertLessEqual(first, total)
            self.assertGreater(int(words[5]), 0)
            self.assertEqual(words[6:], [redirects, "127.0.0.1", port,
                                         version])
        # No connection: no address, no protocol, as curl prints them.
        self.assertEqual(lines[2].split()[6:], ["0", "0", "0"])

    def test_retry(self):
        key = "retry-%d" % os.getpid()
        for code in ("503", "429", "500", "408"):
            url = http("/flaky?key=%s-%s&fail=2&code=%s" % (key, code, code))
            r = run("--retry", "2", "--retry-delay", "0", url)
            self.assertOk(r)
            self.assertEqual(r.out, b"ok after 2")  # no failed attempt's body
            self.assertEqual(r.err.count("retrying"), 2, r.err)
        # Retries run out: the last answer stands, -f or not.
        url = http("/flaky?key=%s-out&fail=5" % key)
        r = run("--retry", "1", "--retry-delay", "0", "-f", url)
        self.assertEqual(r.code, 22, r.err)
        r = run("--retry", "1", "--retry-delay", "0", url)
        self.assertOk(r)
        self.assertEqual(r.out, b"try again")
        # Other statuses and a refused connection.
        url = http("/flaky?key=%s-404&fail=1&code=404" % key)
        r = run("--retry", "3", "--retry-delay", "0", url)
        self.assertEqual((r.out, r.err), (b"try again", ""))
        dead = "http://127.0.0.1:%d/" % closed_port()
        for parallel in ("1", "2"):
            r = run("-Z", parallel, "--retry", "2", "--retry-delay", "0.1",
                    dead, http("/bytes?n=2"))
            self.assertEqual(r.code, 7, r.err)
            self.assertEqual(r.err.count("retrying"), 2, r.err)
            self.assertEqual(r.out, b"ab")
        url = http("/flaky?key=%s-par&fail=1" % key)
        r = run("-Z", "2", "--retry", "1", "--retry-delay", "0", url,
                http("/bytes?n=2"))
        self.assertOk(r)
        self.assertEqual(r.out, b"ok after 1ab")

    def test_resume(self):
        out = self.path("part")
        whole = pattern(1000)
        cases = [
            # The file there, the offset, the URL, the file afterwards.
            (whole[:300], "-", "/bytes?n=1000", whole),
            (whole[:300], "300", "/bytes?n=1000", whole),
            # An offset is taken as given, whatever the file holds.
            (b"x" * 10, "990", "/bytes?n=1000", b"x" * 10 + whole[990:]),
            # Complete already: the server refuses the range, the file
            # stays.
            (whole, "-", "/bytes?n=1000", whole),
            (b"kept", "1000", "/bytes?n=1000", b"kept"),
            # A server without ranges, or no range asked for: the body
            # whole replaces the file.
            (b"x" * 50, "-", "/bytes?n=100&ranges=0", pattern(100)),
            (b"x" * 50, "50", "/bytes?n=100&ranges=0", pattern(100)),
            (b"x" * 50, "0", "/bytes?n=100", pattern(100)),
        ]
        for before, offset, url, after in cases:
            with open(out, "wb") as f:
                f.write(before)
            r = run("-C", offset, "-f", "-o", out, http(url))
            self.assertOk(r)
            self.assertEqual(self.read("part"), after, (offset, url))
        # An offset needs no file: the rest of the body goes to stdout.
        r = run("-C", "990", http("/bytes?n=1000"))
        self.assertOk(r)
        self.assertEqual(r.out, whole[990:])
        # With -O and in parallel, each file from its own size; a missing
        # file is loaded whole.
        with open(self.path("bytes"), "wb") as f:
            f.write(pattern(10))
        r = run("-Z", "2", "-C", "-", "-O", http("/bytes?n=40"),
                http("/status/200?body=new"), cwd=self.dir)
        self.assertOk(r)
        self.assertEqual(self.read("bytes"), pattern(40))
        self.assertEqual(self.read("200"), b"new")

    def test_proxy(self):
        # The test server answers a proxy request for any host; the name
        # below is never looked up.
        target = "http://lwget-proxied.invalid/echo?via=proxy"
        for option in ("-x", "--proxy"):
            r = run(option, "http://127.0.0.1:%s" % INFO["http_port"], target)
            self.assertOk(r)
            self.assertTrue(r.out.startswith(b"GET " + target.encode() +
                                             b"\n"), r.out)

        # -x wins over the environment, a proxy without a scheme is plain
        # http, and an empty one turns the environment's off.
        env = dict(os.environ)
        dead = "http://127.0.0.1:%d" % closed_port()
        env.update(http_proxy=dead, https_proxy=dead, HTTPS_PROXY=dead)
        r = run("-x", "127.0.0.1:%s" % INFO["http_port"], target, env=env)
        self.assertOk(r)
        self.assertTrue(r.out.startswith(b"GET " + target.encode()), r.out)
        self.assertEqual(run(http("/bytes?n=1"), env=env).code, 7)
        r = run("-x", "", http("/bytes?n=1"), https("/bytes?n=2"), env=env)
        self.assertOk(r)
        self.assertEqual(r.out, b"aab")

        # Through a proxy that wants credentials, given in its URL: https in
        # a tunnel, and the password in no message.
        if "auth_proxy_port" not in INFO:
            return
        user, password = INFO["proxy_user"], INFO["proxy_password"]
        proxy = "http://%s:%s@127.0.0.1:%s" % (user, password,
                                               INFO["auth_proxy_port"])
        r = run("-v", "-x", proxy, https("/bytes?n=5"))
        self.assertOk(r)
        self.assertEqual(r.out, pattern(5))
        r = run("-v", "-x", proxy.replace(password, "wrong"),
                "-f", https("/bytes?n=5"))
        self.assertNotEqual(r.code, 0)
        self.assertNotIn(password, r.err)
        self.assertNotIn("wrong", r.err)

    def test_connect_timeout(self):
        # A listener whose backlog is full leaves further connects hanging.
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(0)
        fillers = []
        try:
            port = listener.getsockname()[1]
            for _ in range(4):
                s = socket.socket()
                s.setblocking(False)
                s.connect_ex(("127.0.0.1", port))
                fillers.append(s)
            r = run("--connect-timeout", "1", "http://127.0.0.1:%d/" % port,
                    timeout=20)
            self.assertEqual(r.code, 28, r.err)
            self.assertLess(r.seconds, 8)
        finally:
            for s in fillers:
                s.close()
            listener.close()

    def test_refusals(self):
        self.assertUsage(run("-H", "User-Agent: X", http("/")), "-A")
        # -v never shows a secret.
        r = run("-v", "-H", "Authorization: Basic YW5uOnMzY3JldA==",
                http("/echo"))
        self.assertOk(r)
        self.assertIn("> Authorization: Basic <hidden>\n", r.err)
        self.assertNotIn("YW5u", r.err)

    def test_no_bar_over_a_body_on_the_terminal(self):
        master, slave = pty.openpty()
        try:
            p = subprocess.Popen([LWGET, http("/bytes?n=3")], stdout=slave,
                                 stderr=slave)
            os.close(slave)
            slave = -1
            self.assertEqual(p.wait(timeout=RUN_TIMEOUT_SECONDS), 0)
            screen = b""
            while select.select([master], [], [], 0.5)[0]:
                try:
                    chunk = os.read(master, 65536)
                except OSError:
                    break
                if not chunk:
                    break
                screen += chunk
        finally:
            os.close(master)
            if slave >= 0:
                os.close(slave)
        self.assertEqual(screen, b"abc")


class ExitCodes(LwgetTestCase):
    def test_exit_codes(self):
        dead = "http://127.0.0.1:%d/" % closed_port()
        cases = [
            (7, [dead]),
            (28, ["-m", "1", http("/stall?after=1&seconds=5")]),
            (47, [http("/loop")]),
            # The finer kinds come from the transfer layer's cause.
            (60, ["https://127.0.0.1:%s/" % INFO["bad_tls_port"]]),
            (60, ["https://localhost:%s/" % INFO["expired_tls_port"]]),
            (60, ["https://localhost:%s/" % INFO["wrong_host_tls_port"]]),
            (35, ["https://127.0.0.1:%s/" % INFO["http_port"]]),  # not TLS
            (52, [http("/empty")]),
            (18, [http("/drop?n=1000&after=10")]),
            (56, [http("/drop?n=100000&after=10&reset=1")]),
            (22, ["-f", http("/status/500")]),
            (2, ["--bogus", http("/")]),
            (0, [http("/status/500")]),
        ]
        if os.access("/dev/full", os.W_OK):
            cases.append((23, ["-o", "/dev/full", http("/bytes?n=1")]))
        for code, args in cases:
            r = run(*args)
            self.assertEqual(r.code, code, "%s: %s" % (args, r.err))
            if code not in (0, 2, 22, 23):
                self.assertIn(args[-1], r.err)  # the message names the URL


class Parallel(LwgetTestCase):
    def test_parallel_matches_sequential(self):
        urls = [http("/bytes?n=%d" % (1000 + 7919 * i)) for i in range(20)]
        urls[3] = http("/bytes?n=50000&chunked=1&chunk=999")
        urls[7] = http("/slow?n=3000&chunk=1000&interval_ms=100")
        urls[11] = https("/bytes?n=12345")
        sequential = run(*urls)
        self.assertOk(sequential)
        for parallel in ("2", "7", "50"):
            r = run("-Z", parallel, *urls)
            self.assertOk(r)
            self.assertEqual(r.out, sequential.out, "-Z " + parallel)

    def test_parallel_bodies_wait_on_disk_not_in_memory(self):
        # Three 50 MB bodies arrive while the slow first one holds up the
        # output: they wait in a temporary file, and come out in order.
        n = 50000000
        first = http("/slow?n=3000&chunk=1000&interval_ms=300")
        probe = ("import resource, subprocess, sys\n"
                 "code = subprocess.run(sys.argv[1:]).returncode\n"
                 "print(code, resource.getrusage("
                 "resource.RUSAGE_CHILDREN).ru_maxrss)\n")
        for args in ([], ["-i"]):
            out = subprocess.run(
                [sys.executable, "-c", probe, LWGET, "-Z", "4", *args, "-o",
                 self.path("all"), first] + [http("/bytes?n=%d" % n)] * 3,
                stdout=subprocess.PIPE, timeout=RUN_TIMEOUT_SECONDS).stdout
            out = out.split()
            self.assertEqual(out[0], b"0", args)
            if not os.environ.get("LWGET_TEST_SANITIZED"):
                self.assertLess(int(out[1]), 100 * 1024, args)  # kB
            data = self.read("all")
            if args:
                heads = data.count(b"HTTP/1.1 200 OK\r\n")
                self.assertEqual(heads, 4)
                data = b"".join(part.partition(b"\r\n\r\n")[2]
                                for part in data.split(b"HTTP/1.1 200 OK")[1:])
            body = (b"abcdefghijklmnopqrstuvwxyz" * (n // 26 + 1))[:n]
            self.assertEqual(len(data), 3000 + 3 * n, args)
            self.assertTrue(data == body[:3000] + body * 3, args)

    def test_parallel_remote_names_and_post(self):
        os.mkdir(self.path("a"))
        os.mkdir(self.path("b"))
        urls = [http("/bytes?n=100"), http("/status/200?body=x"),
                http("/echo")]
        self.assertOk(run("-O", *urls, cwd=self.path("a")))
        self.assertOk(run("-Z", "3", "-O", *urls, cwd=self.path("b")))
        for name in ("bytes", "200", "echo"):
            self.assertEqual(self.read("a/" + name), self.read("b/" + name))

        r = run("-Z", "4", "-d", "k=v", http("/echo"), http("/echo"))
        self.assertOk(r)
        self.assertEqual(r.out.count(b"POST /echo"), 2)
        self.assertEqual(r.out.count(b"\n\nk=v"), 2)


def main():
    global LWGET
    if len(sys.argv) < 2:
        sys.exit("usage: cli_test.py PATH_TO_LWGET")
    LWGET = os.path.abspath(sys.argv.pop(1))
    state = os.environ.get("LOOMWIRE_TEST_SERVER_DIR", "")
    with open(os.path.join(state, "info.txt")) as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            INFO[key] = value
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()

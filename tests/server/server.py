#!/usr/bin/env python3
"""The local HTTP(S) test server of the integration tests.

One handler serves the same endpoints over HTTP, over HTTPS with a
certificate signed by the run's own CA, and over three more HTTPS ports
whose certificates fail verification: a self-signed one nobody trusts, one
of the CA that has expired, one of the CA for another host name. Python
standard library only.

    server.py STATE_DIR [--lifetime SECONDS]

Binds ephemeral loopback ports, then writes STATE_DIR/info.txt
("key=value" lines: http_port, https_port, bad_tls_port, expired_tls_port,
wrong_host_tls_port, ca_file) and exits
by itself after the lifetime (30 minutes at most) if nobody stops it.

Endpoints (all methods, request bodies read and dropped unless echoed):
  /bytes?n=N[&chunked=1][&chunk=K][&delay_ms=D]
        N bytes, byte i = 'a' + i % 26; Content-Length unless chunked; K
        bytes per write (per HTTP chunk when chunked), D ms before each.
        "Range: bytes=S-" gives 206 with bytes S.. (416 from N on), unless
        ranges=0 or chunked.
  /status/CODE[?body=TEXT]         that status with that body
  /flaky?key=K&fail=N[&code=C]     the first N requests of key K get C
                                   (503) "try again", the rest 200
  /echo                            "METHOD PATH?QUERY\\n", each request
                                   header "Name: value\\n", "\\n", the body
  /headers?Name=Value[&...][&_status=CODE]
                                   each field as given (percent-decoded to
                                   raw bytes, repeats kept), body "ok",
                                   status CODE (200 by default)
  /redirect?code=C&to=URL[&body=TEXT][&size=N]
                                   status C, Location URL, the body TEXT
                                   (or N /bytes bytes)
  /loop                            302 to /loop, forever
  /chain?n=N                       302 to /chain?n=N-1 until N is 0, then
                                   200 "done"
  /basic-auth?user=U&pass=P[&redirect=URL][&cc=V]
  /digest-auth?user=U&pass=P[&redirect=URL][&cc=V]
        401 with a Basic (Digest) challenge until the right credentials
        come, then 200 "authenticated U" (with Cache-Control V) or a 302
        to URL
  /drop?n=N&after=K[&reset=1]      Content-Length N, K bytes, then close
                                   (with reset=1 abortively: a TCP reset)
  /empty                           closes the connection without an answer
  /stall?after=K&seconds=S         headers and K of K+1000 bytes, nothing
                                   for S seconds (at most 30), then close
  /slow?n=N&chunk=K&interval_ms=I  N bytes, K every I ms (30 s at most)
  /huge                            Content-Length 107374182400, 1000 bytes,
                                   then close
  /cookie?name=N&value=V[&attrs=A] Set-Cookie "N=V; A", body "ok"
  /gzip?n=N                        /bytes content gzip-coded
  /conn                            "conn=ID": the number of this TCP
                                   connection, to see connection reuse
  /proxy-auth?user=U&pass=P        the server as a plain http proxy that
                                   asks for Basic credentials: 407 with
                                   Proxy-Authenticate until the right
                                   Proxy-Authorization comes, then 200
                                   "proxied"
  /auth/basic/U/P, /auth/digest/U/P
        /basic-auth (/digest-auth) with user U and password P
  /endless                         a chunked body that never ends (stops
                                   after 30 s or 64 GiB)
  /coded?coding=C&n=N[&runs=1]     N /bytes bytes (with runs=1: byte i is
                                   'a' + (i >> 20) % 26, 1 MiB runs that
                                   compress about 1000 to 1) with
                                   Content-Encoding C: gzip, deflate, br or
                                   zstd; 501 when the coding's tool is missing

  /cache?key=K[&cc=V][&expires=V][&etag=E][&lm_age=S][&vary=V]
         [&echo=NAME][&n=N][&cookie=V][&drop_after=K][&status=C]
         [&cc304=V][&cookie304=V]
        A response to cache, counted under K: body "response I" (I the
        number of this request of K, from 1), with " NAME=VALUE" of the
        request field NAME (echo), or N /bytes bytes; Cache-Control V,
        Expires V, ETag E, Last-Modified S seconds before K's first
        request, Vary V, Set-Cookie V as given; status C (200). A request
        whose If-None-Match holds E, or (without If-None-Match) whose
        If-Modified-Since is not before Last-Modified, gets a 304 with the
        ETag, Cache-Control cc304 (else V) and Set-Cookie cookie304. With
        drop_after the body stops after K bytes and the connection closes.
  /cache-hits?key=K                "requests R\nconditional C\nnot_modified M\n":
                                   requests of K, those with validators,
                                   those answered 304

Requests whose query holds log=KEY (any endpoint) are written down under
KEY; /request-log?log=KEY gives them back, one line each in the order
received: "HOST PATH SCHEME", HOST the Host field, SCHEME the first word of
the Authorization field or "-" when the request had none; with proxy=1 each
line has a fourth word, the same for the Proxy-Authorization field. Asking
does not add a line.
"""

import argparse
import base64
import email.utils
import gzip
import hashlib
import http.server
import itertools
import os
import secrets
import shutil
import socket
import subprocess
import ssl
import struct
import sys
import threading
import time
import urllib.parse
import zlib

MAX_SLEEP_SECONDS = 30.0
MAX_LIFETIME_SECONDS = 30 * 60
PATTERN = bytes(ord("a") + i % 26 for i in range(26 * 2521))  # 65546 bytes
REALM = "loomwire-test"

_connection_ids = itertools.count(1)
_coded_bodies = {}
_coded_lock = threading.Lock()
ENDLESS_MAX_BYTES = 64 << 30
RUN_BYTES = 1 << 20
_digest_nonces = set()
_digest_lock = threading.Lock()
# Requests seen so far by /flaky, per key.
_flaky_counts = {}
_flaky_lock = threading.Lock()
_request_log = {}
_request_log_lock = threading.Lock()
# Per key of /cache: requests, conditional ones, 304s, first request time.
_cache_counts = {}
_cache_lock = threading.Lock()


def pattern_bytes(offset, length):
    """Bytes offset..offset+length of the /bytes body."""
    out = bytearray()
    while length > 0:
        start = offset % 26
        take = min(length, len(PATTERN) - start)
        out += PATTERN[start:start + take]
        offset += take
        length -= take
    return bytes(out)


def bounded_sleep(seconds):
    time.sleep(max(0.0, min(float(seconds), MAX_SLEEP_SECONDS)))


def md5_hex(text):
    return hashlib.md5(text.encode("latin-1")).hexdigest()


def parse_auth_params(text):
    """Key/value pairs of a Digest Authorization field."""
    params = {}
    i = 0
    n = len(text)
    while i < n:
        while i < n and text[i] in " ,":
            i += 1
        eq = text.find("=", i)
        if eq < 0:
            break
        key = text[i:eq].strip().lower()
        i = eq + 1
        if i < n and text[i] == '"':
            end = text.find('"', i + 1)
            if end < 0:
                end = n
            params[key] = text[i + 1:end]
            i = end + 1
        else:
            end = text.find(",", i)
            if end < 0:
                end = n
            params[key] = text[i:end].strip()
            i = end
    return params


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Without this every keep-alive response waits for the client's delayed
    # acknowledgement (about 40 ms).
    disable_nagle_algorithm = True
    # An idle keep-alive connection is closed after this long.
    timeout = 60
    server_version = "LoomwireTestServer/1.0"

    def setup(self):
        super().setup()
        self.connection_id = next(_connection_ids)

    def log_message(self, format, *args):
        pass

    # Every method goes to the same dispatcher.
    def do_GET(self):
        self.dispatch()

    do_POST = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = do_GET

    def do_HEAD(self):
        self.dispatch()

    def read_request_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = bytearray()
            while True:
                line = self.rfile.readline(65537)
                size = int(line.split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline(65537) not in (b"\r\n", b"\n", b""):
                        pass
                    return bytes(body)
                body += self.rfile.read(size)
                self.rfile.readline(65537)
        length = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(length) if length > 0 else b""

    def dispatch(self):
        self.body = self.read_request_body()
        parts = urllib.parse.urlsplit(self.path)
        self.query = urllib.parse.parse_qs(parts.query, keep_blank_values=True)
        path = parts.path
        self.log_request_line(path)
        routes = {
            "/bytes": self.bytes_endpoint,
            "/echo": self.echo,
            "/headers": self.headers_endpoint,
            "/redirect": self.redirect,
            "/loop": self.loop,
            "/chain": self.chain,
            "/basic-auth": self.basic_auth,
            "/digest-auth": self.digest_auth,
            "/proxy-auth": self.proxy_auth,
            "/drop": self.drop,
            "/empty": self.empty,
            "/stall": self.stall,
            "/slow": self.slow,
            "/huge": self.huge,
            "/cookie": self.cookie,
            "/gzip": self.gzip_endpoint,
            "/conn": self.conn,
            # Which requests carried credentials.
            "/request-log": self.request_log,
            # Hostile and content-coded bodies.
            "/endless": self.endless,
            "/coded": self.coded,
            # Fails a number of times, then answers.
            "/flaky": self.flaky,
            # Responses to cache, and how often they were asked for.
            "/cache": self.cache_endpoint,
            "/cache-hits": self.cache_hits,
        }
        try:
            if path.startswith("/status/"):
                self.status(path[len("/status/"):])
            elif path.startswith("/auth/"):
                self.auth_in_path(path[len("/auth/"):])
            elif path in routes:
                routes[path]()
            else:
                self.reply(404, b"not found")
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True
        except ValueError:
            self.reply(400, b"bad parameter")

    def arg(self, name, default=None):
        values = self.query.get(name)
        return values[0] if values else default

    def int_arg(self, name, default=0):
        return int(self.arg(name, str(default)))

    def reply(self, code, body=b"", headers=(), content_type="text/plain"):
        self.send_response(code)
        if content_type:
            self.send_header("Content-Type", content_type)
        for name, value in headers:
            self.send_header(name, value)
        no_body = code in (204, 304) or 100 <= code < 200
        if not no_body:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD" and not no_body:
            self.wfile.write(body)

    def bytes_endpoint(self):
        n = self.int_arg("n")
        chunked = self.arg("chunked") == "1"
        chunk = max(1, self.int_arg("chunk", 65536))
        delay = self.int_arg("delay_ms") / 1000.0
        deadline = time.monotonic() + MAX_SLEEP_SECONDS
        # "Range: bytes=N-" is honoured unless ranges=0.
        start = 0
        wanted = self.headers.get("Range", "")
        if (wanted.startswith("bytes=") and wanted.endswith("-") and
                self.arg("ranges") != "0" and not chunked):
            start = int(wanted[len("bytes="):-1])
            if start >= n:
                self.reply(416, b"", headers=[
                    ("Content-Range", "bytes */%d" % n)])
                return
        self.send_response(206 if start else 200)
        self.send_header("Content-Type", "application/octet-stream")
        if start:
            self.send_header("Content-Range",
                             "bytes %d-%d/%d" % (start, n - 1, n))
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(n - start))
        self.end_headers()
        if self.command == "HEAD":
            return
        sent = start
        while sent < n:
            if delay > 0:
                bounded_sleep(min(delay, deadline - time.monotonic()))
            size = min(chunk, n - sent)
            data = pattern_bytes(sent, size)
            if chunked:
                self.wfile.write(b"%x\r\n" % size + data + b"\r\n")
            else:
                self.wfile.write(data)
            sent += size
        if chunked:
            self.wfile.write(b"0\r\n\r\n")

    def flaky(self):
        key = self.arg("key", "")
        with _flaky_lock:
            seen = _flaky_counts.get(key, 0)
            _flaky_counts[key] = seen + 1
        if seen < self.int_arg("fail"):
            self.reply(self.int_arg("code", 503), b"try again")
        else:
            self.reply(200, ("ok after %d" % seen).encode("ascii"))

    def cache_endpoint(self):
        key = self.arg("key", "")
        etag = self.arg("etag")
        lm_age = self.arg("lm_age")
        if_none_match = self.headers.get("If-None-Match")
        if_modified_since = self.headers.get("If-Modified-Since")
        with _cache_lock:
            counts = _cache_counts.setdefault(
                key, {"requests": 0, "conditional": 0, "not_modified": 0,
                      "first": time.time()})
            counts["requests"] += 1
            number = counts["requests"]
            if if_none_match or if_modified_since:
                counts["conditional"] += 1
            first = counts["first"]
        last_modified = None
        if lm_age is not None:
            last_modified = email.utils.formatdate(first - float(lm_age),
                                                   usegmt=True)
        not_modified = False
        if etag is not None and if_none_match is not None:
            tags = [t.strip() for t in if_none_match.split(",")]
            not_modified = etag in tags or "W/" + etag in tags or "*" in tags
        elif last_modified is not None and if_modified_since is not None:
            since = email.utils.parsedate_to_datetime(if_modified_since)
            modified = email.utils.parsedate_to_datetime(last_modified)
            not_modified = since >= modified
        if not_modified:
            with _cache_lock:
                counts["not_modified"] += 1
            self.send_response(304)
            if etag is not None:
                self.send_header("ETag", etag)
            cc = self.arg("cc304", self.arg("cc"))
            if cc is not None:
                self.send_header("Cache-Control", cc)
            if self.arg("cookie304") is not None:
                self.send_header("Set-Cookie", self.arg("cookie304"))
            self.end_headers()
            return
        n = self.arg("n")
        if n is not None:
            body = pattern_bytes(0, int(n))
        else:
            text = "response %d" % number
            echo = self.arg("echo")
            if echo:
                text += " %s=%s" % (echo, self.headers.get(echo, ""))
            body = text.encode("latin-1")
        self.send_response(self.int_arg("status", 200))
        for name, param in (("Cache-Control", "cc"), ("Expires", "expires"),
                            ("ETag", "etag"), ("Vary", "vary"),
                            ("Set-Cookie", "cookie")):
            if self.arg(param) is not None:
                self.send_header(name, self.arg(param))
        if last_modified is not None:
            self.send_header("Last-Modified", last_modified)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command == "HEAD":
            return
        drop_after = self.arg("drop_after")
        if drop_after is not None:
            self.wfile.write(body[:int(drop_after)])
            self.wfile.flush()
            self.close_connection = True
            return
        self.wfile.write(body)

    def cache_hits(self):
        with _cache_lock:
            counts = dict(_cache_counts.get(self.arg("key", ""), {}))
        text = "requests %d\nconditional %d\nnot_modified %d\n" % (
            counts.get("requests", 0), counts.get("conditional", 0),
            counts.get("not_modified", 0))
        self.reply(200, text.encode("ascii"))

    def status(self, code_text):
        code = int(code_text)
        if not 100 <= code <= 999:
            raise ValueError(code_text)
        self.reply(code, self.arg("body", "").encode("utf-8"))

    def echo(self):
        out = bytearray()
        out += ("%s %s\n" % (self.command, self.path)).encode("latin-1")
        for name, value in self.headers.items():
            out += ("%s: %s\n" % (name, value)).encode("latin-1", "replace")
        out += b"\n"
        out += self.body
        self.reply(200, bytes(out))

    def headers_endpoint(self):
        raw = urllib.parse.urlsplit(self.path).query
        fields = urllib.parse.parse_qsl(raw, keep_blank_values=True,
                                        encoding="latin-1")
        skip = ("content-length", "transfer-encoding", "connection",
                "_status")
        code = 200
        for name, value in fields:
            if "\r" in name + value or "\n" in name + value:
                raise ValueError("line break in a field")
            if name == "_status":
                code = int(value)
        self.send_response(code)
        for name, value in fields:
            if name.lower() not in skip:
                self.send_header(name, value)
        self.send_header("Content-Length", "2")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(b"ok")

    def redirect(self):
        code = self.int_arg("code", 302)
        target = self.arg("to", "/")
        size = self.int_arg("size", -1)
        if size >= 0:
            body = pattern_bytes(0, size)
        else:
            body = self.arg("body", "").encode("utf-8")
        self.reply(code, body, headers=[("Location", target)])

    def loop(self):
        self.reply(302, b"", headers=[("Location", "/loop")])

    def chain(self):
        n = self.int_arg("n")
        if n > 0:
            self.reply(302, b"", headers=[("Location", "/chain?n=%d" % (n - 1))])
        else:
            self.reply(200, b"done")

    def authenticated(self, user):
        target = self.arg("redirect")
        if target:
            self.reply(302, b"", headers=[("Location", target)])
        else:
            cc = self.arg("cc")
            self.reply(200, ("authenticated %s" % user).encode("utf-8"),
                       headers=[("Cache-Control", cc)] if cc else [])

    def basic_auth(self):
        user = self.arg("user", "")
        password = self.arg("pass", "")
        expected = "Basic " + base64.b64encode(
            ("%s:%s" % (user, password)).encode("utf-8")).decode("ascii")
        if self.headers.get("Authorization", "") == expected:
            self.authenticated(user)
            return
        self.reply(401, b"unauthorized", headers=[
            ("WWW-Authenticate", 'Basic realm="%s"' % REALM)])

    def proxy_auth(self):
        expected = "Basic " + base64.b64encode(
            ("%s:%s" % (self.arg("user", ""), self.arg("pass", "")))
            .encode("utf-8")).decode("ascii")
        if self.headers.get("Proxy-Authorization", "") == expected:
            self.reply(200, b"proxied")
            return
        self.reply(407, b"proxy credentials wanted", headers=[
            ("Proxy-Authenticate", 'Basic realm="%s"' % REALM)])

    def digest_auth(self):
        user = self.arg("user", "")
        password = self.arg("pass", "")
        field = self.headers.get("Authorization", "")
        if field.startswith("Digest "):
            p = parse_auth_params(field[len("Digest "):])
            with _digest_lock:
                known = p.get("nonce") in _digest_nonces
            ha1 = md5_hex("%s:%s:%s" % (user, REALM, password))
            ha2 = md5_hex("%s:%s" % (self.command, p.get("uri", "")))
            if p.get("qop"):
                want = md5_hex(":".join([ha1, p.get("nonce", ""), p.get("nc", ""),
                                         p.get("cnonce", ""), p.get("qop", ""), ha2]))
            else:
                want = md5_hex("%s:%s:%s" % (ha1, p.get("nonce", ""), ha2))
            if (known and p.get("username") == user and
                    p.get("uri") == self.path and p.get("response") == want):
                self.authenticated(user)
                return
        nonce = secrets.token_hex(16)
        with _digest_lock:
            _digest_nonces.add(nonce)
        challenge = ('Digest realm="%s", qop="auth", nonce="%s", '
                     'opaque="%s", algorithm=MD5' % (REALM, nonce, "0" * 32))
        self.reply(401, b"unauthorized", headers=[("WWW-Authenticate", challenge)])

    def drop(self):
        n = self.int_arg("n")
        after = min(self.int_arg("after"), n)
        self.send_response(200)
        self.send_header("Content-Length", str(n))
        self.end_headers()
        self.wfile.write(pattern_bytes(0, after))
        self.wfile.flush()
        self.close_connection = True
        if self.arg("reset") == "1":
            # Closed with a zero linger time and no shutdown first: the
            # peer gets a reset, not an orderly end.
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                       struct.pack("ii", 1, 0))
            with self.server.lock:
                self.server.to_reset.add(self.connection)

    def empty(self):
        self.close_connection = True

    def stall(self):
        after = self.int_arg("after")
        seconds = float(self.arg("seconds", "5"))
        self.send_response(200)
        self.send_header("Content-Length", str(after + 1000))
        self.end_headers()
        self.wfile.write(pattern_bytes(0, after))
        self.wfile.flush()
        bounded_sleep(seconds)
        self.close_connection = True

    def slow(self):
        n = self.int_arg("n")
        chunk = max(1, self.int_arg("chunk", 1))
        interval = self.int_arg("interval_ms", 100) / 1000.0
        deadline = time.monotonic() + MAX_SLEEP_SECONDS
        self.send_response(200)
        self.send_header("Content-Length", str(n))
        self.end_headers()
        sent = 0
        while sent < n:
            size = min(chunk, n - sent)
            self.wfile.write(pattern_bytes(sent, size))
            self.wfile.flush()
            sent += size
            if sent < n:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                bounded_sleep(min(interval, left))
        if sent < n:
            self.close_connection = True

    def huge(self):
        self.send_response(200)
        self.send_header("Content-Length", "107374182400")
        self.end_headers()
        self.wfile.write(pattern_bytes(0, 1000))
        self.wfile.flush()
        self.close_connection = True

    def cookie(self):
        text = "%s=%s" % (self.arg("name", ""), self.arg("value", ""))
        attrs = self.arg("attrs")
        if attrs:
            text += "; " + attrs
        if "\r" in text or "\n" in text:
            raise ValueError("line break in a cookie")
        self.reply(200, b"ok", headers=[("Set-Cookie", text)])

    def gzip_endpoint(self):
        n = self.int_arg("n")
        body = gzip.compress(pattern_bytes(0, n))
        self.reply(200, body, headers=[("Content-Encoding", "gzip")],
                   content_type="application/octet-stream")

    def conn(self):
        self.reply(200, ("conn=%d" % self.connection_id).encode("ascii"))

    # Which requests carried credentials, for tests that must see where
    # a password went.
    def log_request_line(self, path):
        key = self.arg("log")
        if key is None or path == "/request-log":
            return
        def scheme(name):
            field = self.headers.get(name)
            return field.split(" ", 1)[0] if field else "-"
        line = ("%s %s %s" % (self.headers.get("Host", "-"), path,
                              scheme("Authorization")),
                scheme("Proxy-Authorization"))
        with _request_log_lock:
            _request_log.setdefault(key, []).append(line)

    def auth_in_path(self, rest):
        # /auth/basic/U/P and /auth/digest/U/P: the challenges with the user
        # name and password in the path, for a Location that must hold no
        # '&' (a record unescapes its URL before loading it).
        parts = rest.split("/")
        if len(parts) != 3 or parts[0] not in ("basic", "digest"):
            raise ValueError(rest)
        self.query["user"] = [urllib.parse.unquote(parts[1])]
        self.query["pass"] = [urllib.parse.unquote(parts[2])]
        if parts[0] == "basic":
            self.basic_auth()
        else:
            self.digest_auth()

    def request_log(self):
        with _request_log_lock:
            lines = list(_request_log.get(self.arg("log", ""), []))
        with_proxy = self.arg("proxy") == "1"
        text = "".join(line + (" " + proxy if with_proxy else "") + "\n"
                       for line, proxy in lines)
        self.reply(200, text.encode("latin-1"))


    # --- Hostile and content-coded bodies.

    def endless(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        block = pattern_bytes(0, 26 * 40330)  # about 1 MiB, whole periods
        frame = b"%x\r\n" % len(block) + block + b"\r\n"
        deadline = time.monotonic() + MAX_SLEEP_SECONDS
        sent = 0
        try:
            while sent < ENDLESS_MAX_BYTES and time.monotonic() < deadline:
                self.wfile.write(frame)
                sent += len(block)
        except OSError:
            pass  # the client gave up, as it should
        self.close_connection = True

    def coded(self):
        coding = self.arg("coding", "gzip")
        n = self.int_arg("n")
        runs = self.arg("runs") == "1"
        body = coded_body(coding, n, runs)
        if body is None:
            self.reply(501, b"no tool for this coding")
            return
        self.reply(200, body, headers=[("Content-Encoding", coding)],
                   content_type="application/octet-stream")


def plain_blocks(n, runs):
    """The body of /coded before coding, in pieces of at most 1 MiB."""
    offset = 0
    while offset < n:
        size = min(RUN_BYTES - offset % RUN_BYTES, n - offset)
        if runs:
            yield bytes([ord("a") + (offset // RUN_BYTES) % 26]) * size
        else:
            yield pattern_bytes(offset, size)
        offset += size


def coded_body(coding, n, runs):
    """The coded body, made once per server run and kept."""
    key = (coding, n, runs)
    with _coded_lock:
        if key in _coded_bodies:
            return _coded_bodies[key]
        if coding in ("gzip", "deflate"):
            wbits = 31 if coding == "gzip" else 15
            c = zlib.compressobj(9, zlib.DEFLATED, wbits)
            out = [c.compress(b) for b in plain_blocks(n, runs)]
            out.append(c.flush())
            body = b"".join(out)
        elif coding in ("br", "zstd"):
            tool = "brotli" if coding == "br" else "zstd"
            if not shutil.which(tool):
                return None
            plain = b"".join(plain_blocks(n, runs))
            body = subprocess.run([tool, "-c"], input=plain,
                                  stdout=subprocess.PIPE, check=True,
                                  timeout=MAX_SLEEP_SECONDS).stdout
        else:
            raise ValueError(coding)
        _coded_bodies[key] = body
        return body


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 256

    def __init__(self, tls_context=None):
        self.tls_context = tls_context
        self.lock = threading.Lock()
        self.to_reset = set()
        super().__init__(("127.0.0.1", 0), Handler)

    def shutdown_request(self, request):
        with self.lock:
            reset = request in self.to_reset
            self.to_reset.discard(request)
        if reset:
            self.close_request(request)
        else:
            super().shutdown_request(request)

    def finish_request(self, request, client_address):
        # The TLS handshake runs in the connection's own thread so that a
        # client that never completes one blocks nobody else.
        if self.tls_context is not None:
            try:
                request.settimeout(10)
                request = self.tls_context.wrap_socket(request, server_side=True)
            except (OSError, ssl.SSLError):
                return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass


def tls_context(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    context.set_alpn_protocols(["http/1.1"])
    return context


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("state_dir")
    parser.add_argument("--lifetime", type=float, default=MAX_LIFETIME_SECONDS)
    args = parser.parse_args()
    state = os.path.abspath(args.state_dir)
    lifetime = max(1.0, min(args.lifetime, MAX_LIFETIME_SECONDS))

    servers = {
        "http_port": Server(),
        "https_port": Server(tls_context(os.path.join(state, "server.pem"),
                                         os.path.join(state, "server.key"))),
        "bad_tls_port": Server(tls_context(os.path.join(state, "bad.pem"),
                                           os.path.join(state, "bad.key"))),
        "expired_tls_port": Server(tls_context(
            os.path.join(state, "expired.pem"),
            os.path.join(state, "expired.key"))),
        "wrong_host_tls_port": Server(tls_context(
            os.path.join(state, "wrong_host.pem"),
            os.path.join(state, "wrong_host.key"))),
    }
    for server in servers.values():
        threading.Thread(target=server.serve_forever, daemon=True).start()

    lines = ["%s=%d" % (k, s.server_address[1]) for k, s in servers.items()]
    lines.append("ca_file=%s" % os.path.join(state, "ca.pem"))
    tmp = os.path.join(state, "info.txt.tmp")
    with open(tmp, "w") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(tmp, os.path.join(state, "info.txt"))

    time.sleep(lifetime)
    os._exit(0)


if __name__ == "__main__":
    main()

#!/usr/bin/env bash
# Runs every benchmark program built in the given folder ($1/bench/*_bench)
# against local servers: nginx on ephemeral loopback ports serving generated
# files /1k, /1m and /1g (1 GiB) over HTTP and HTTPS (HTTP/2 offered), with a
# certificate made for the run. The programs find them through
# LOOMWIRE_BENCH_HTTP, LOOMWIRE_BENCH_HTTPS and LOOMWIRE_CA_FILE. nginx is
# stopped at the end by its pid. Generated files stay under $1/nginx.
# With more arguments, runs that command with the servers instead
# (bench/run.sh build/bench perf record build/bench/bench/x_bench).
set -euo pipefail
build=$(cd "${1:-build/bench}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
state=$build/nginx
mkdir -p "$state/www" "$state/tmp"

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# Content to serve; made once per build folder.
[[ -s $state/www/1k ]] || head -c 1024 /dev/urandom >"$state/www/1k"
[[ -s $state/www/1m ]] || head -c 1048576 /dev/urandom >"$state/www/1m"
if [[ $(stat -c %s "$state/www/1g" 2>/dev/null || echo 0) -ne 1073741824 ]]; then
  head -c 1073741824 /dev/urandom >"$state/www/1g"
fi

# A CA and a server certificate for 127.0.0.1.
if [[ ! -s $state/server.pem ]]; then
  (
    cd "$state"
    openssl req -x509 -newkey rsa:2048 -nodes -days 30 -keyout ca.key -out ca.pem \
      -subj "/CN=Loomwire Bench CA" -addext "basicConstraints=critical,CA:TRUE" \
      -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr \
      -subj "/CN=127.0.0.1" 2>/dev/null
    printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n' >server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
      -days 30 -extfile server.ext -out server.pem 2>/dev/null
  )
fi

http_port=$(free_port)
https_port=$(free_port)
https1_port=$(free_port)
user_line=""
[[ $(id -u) -eq 0 ]] && user_line="user root;"
sed -e "s|@STATE@|$state|g" -e "s|@HTTP_PORT@|$http_port|g" \
  -e "s|@HTTPS_PORT@|$https_port|g" -e "s|@HTTPS1_PORT@|$https1_port|g" \
  -e "s|@USER@|$user_line|g" \
  "$here/nginx/nginx.conf.in" >"$state/nginx.conf"

nginx_bin=${NGINX:-/usr/sbin/nginx}
rm -f "$state/nginx.pid"
"$nginx_bin" -p "$state" -c "$state/nginx.conf" -e "$state/error.log"
stop_nginx() {
  if [[ -s $state/nginx.pid ]]; then
    kill "$(cat "$state/nginx.pid")" 2>/dev/null || true
  fi
}
trap stop_nginx EXIT
for _ in $(seq 100); do
  [[ -s $state/nginx.pid ]] && curl -sf -o /dev/null "http://127.0.0.1:$http_port/1k" && break
  sleep 0.1
done

export LOOMWIRE_BENCH_HTTP=http://127.0.0.1:$http_port
export LOOMWIRE_BENCH_HTTPS=https://127.0.0.1:$https_port
export LOOMWIRE_BENCH_HTTPS1=https://127.0.0.1:$https1_port
export LOOMWIRE_BENCH_ACCESS_LOG=$state/access.log
export LOOMWIRE_CA_FILE=$state/ca.pem

if [[ $# -gt 1 ]]; then
  shift
  "$@"
  exit $?
fi

status=0
for b in "$build"/bench/*_bench; do
  [[ -x "$b" ]] || continue
  echo "== $(basename "$b")"
  "$b" || status=1
done
# Whole-process comparison of lwget with curl, when both are there.
if [[ -x $build/tools/lwget/lwget ]] && command -v curl >/dev/null; then
  echo "== lwget_vs_curl"
  "$here/lwget_vs_curl.sh" "$build" 3 || status=1
fi
exit $status

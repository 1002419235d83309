#!/usr/bin/env bash
# The tour of lwget: starts the local test server on ephemeral loopback
# ports, runs five short scenes against it, and stops the server at the
# end, also when interrupted.
#
#   scripts/demo.sh [BUILD_DIR]     (default build/default; `make demo`)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build/default}
[[ "$build" = /* ]] || build="$PWD/$build"
lwget="$build/tools/lwget/lwget"
if [[ ! -x "$lwget" ]]; then
  echo "demo: $lwget is missing; build first (make demo does)" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/lwget-demo.XXXXXX")
server="$work/server"
cleanup() {
  python3 "$root/tests/server/ctl.py" stop "$server" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'echo; echo "demo: interrupted" >&2; exit 130' INT TERM

if [[ -t 1 ]]; then bold=$'\e[1m'; plain=$'\e[0m'; else bold=; plain=; fi
heading() { printf '\n%s== %s%s\n' "$bold" "$1" "$plain"; }
# Shows a command as one would type it, then runs it.
show() {
  local line="\$" arg
  for arg in "$@"; do
    [[ "$arg" == "$lwget" ]] && arg=lwget
    if [[ "$arg" =~ [^A-Za-z0-9_./:=@%+,-] ]]; then
      arg="'${arg//\'/\'\\\'\'}'"
    fi
    line+=" $arg"
  done
  printf '%s\n' "$line"
  "$@"
}
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }

# A bounded lifetime: the server goes by itself even if this script is
# killed outright.
python3 "$root/tests/server/ctl.py" start "$server" --lifetime 300 >/dev/null
info() { sed -n "s/^$1=//p" "$server/info.txt"; }
http_port=$(info http_port)
https_port=$(info https_port)
bad_tls_port=$(info bad_tls_port)
export LOOMWIRE_CA_FILE="$server/ca.pem"
base="http://127.0.0.1:$http_port"
cd "$work"

echo "lwget $("$lwget" -V | head -n1 | cut -d' ' -f2), test server on" \
     "127.0.0.1:$http_port (HTTP) and :$https_port (HTTPS)"

# --- 1 ----------------------------------------------------------------
heading "A 200 MB download with the progress bar, and its checksum"
show "$lwget" --progress bar -o big.bin "$base/bytes?n=200000000"
got=$(sha256sum big.bin | cut -d' ' -f1)
# The server's body is the letters a..z over and over.
want=$(python3 -c '
import hashlib
n = 200000000
block = bytes(range(97, 123)) * 40000
h = hashlib.sha256()
for _ in range(n // len(block)):
    h.update(block)
h.update(block[:n % len(block)])
print(h.hexdigest())')
echo "sha256 of the file:    $got"
echo "sha256 of the pattern: $want"
[[ "$got" == "$want" ]] && echo "checksums match" || { echo "MISMATCH"; exit 1; }
rm -f big.bin

# --- 2 ----------------------------------------------------------------
heading "Logging in: a persistent cookie saved into a jar and sent back"
attrs='Path=/; Max-Age=86400'
login="$base/cookie?name=session&value=7f3a9c&attrs=${attrs//=/%3D}"
login=${login//;/%3B}
login=${login// /%20}
show "$lwget" -b jar.xml -d 'user=ada&password=demo' "$login"
echo
echo "the jar file, jar.xml:"
cat jar.xml
echo "the next request carries the cookie (the server echoes the request):"
echo "\$ lwget -b jar.xml $base/echo | grep -E '^(GET|Cookie)'"
"$lwget" -b jar.xml "$base/echo" | grep -E '^(GET|Cookie)'

# --- 3 ----------------------------------------------------------------
heading "Fifty downloads, ten at a time, against the same fifty one by one"
# Each answer comes in two halves 50 ms apart, like a busy server's.
urls=()
for i in $(seq 1 50); do
  urls+=("$base/bytes?n=$((200000 + i * 1000))&chunk=$((100000 + i * 500))&delay_ms=50")
done
echo "\$ lwget -Z 10 --progress bar '${urls[0]}' ... (50 URLs) | sha256sum"
start=$(now)
parallel_sum=$("$lwget" -Z 10 --progress bar "${urls[@]}" | sha256sum | cut -d' ' -f1)
parallel_time=$(elapsed "$start")
start=$(now)
sequential_sum=$("$lwget" -s "${urls[@]}" | sha256sum | cut -d' ' -f1)
sequential_time=$(elapsed "$start")
echo "parallel:   ${parallel_time}s  sha256 $parallel_sum"
echo "one by one: ${sequential_time}s  sha256 $sequential_sum"
[[ "$parallel_sum" == "$sequential_sum" ]] && echo "same bytes, same order" \
  || { echo "MISMATCH"; exit 1; }

# --- 4 ----------------------------------------------------------------
heading "HTTPS, trusting the test server's own certificate authority"
show "$lwget" -i "https://localhost:$https_port/bytes?n=52"
echo
echo "a server whose certificate nobody vouches for is refused:"
status=0
show "$lwget" "https://127.0.0.1:$bad_tls_port/bytes?n=52" || status=$?
echo "exit status $status"

# --- 5 ----------------------------------------------------------------
heading "The HTTP cache: the next run is answered without a request"
export LOOMWIRE_CACHE_DIR="$work/cache"
cached="$base/cache?key=demo-$$&cc=max-age%3D60"
show "$lwget" --cache "$cached"
echo
show "$lwget" --cache -v "$cached" 2>"$work/verbose.txt"
echo
grep '^\*' "$work/verbose.txt"
echo "the server was asked $("$lwget" -s "$base/cache-hits?key=demo-$$" \
  | sed -n 's/^requests //p') time(s)"

heading "Done"

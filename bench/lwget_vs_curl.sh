#!/usr/bin/env bash
# Whole-process throughput of lwget beside curl: the same 1 GiB body from
# nginx over loopback, over HTTP and HTTPS, written to /dev/null and to a
# file, in one run; lwget also with its progress bar drawn on a
# pseudo-terminal (script(1)), as a user at a terminal would see it. Then
# the peak resident memory (/usr/bin/time's %M) of lwget writing to
# /dev/null, of `lwget -i -o FILE` and of `lwget -Z 4` with four 1 GiB
# bodies.
#
#   LOOMWIRE_BENCH_HTTP=http://127.0.0.1:PORT \
#   [LOOMWIRE_BENCH_HTTPS=https://127.0.0.1:PORT LOOMWIRE_CA_FILE=ca.pem] \
#       bench/lwget_vs_curl.sh [BUILD_DIR] [ROUNDS]
#
# BUILD_DIR defaults to build/bench, ROUNDS to 5; without
# LOOMWIRE_BENCH_HTTPS the HTTPS rows are left out. Both programs get the
# CA file with --cacert. The rounds alternate the commands; the best round
# is the least disturbed by other work on the machine, the median the
# steadier figure, and both are shown beside the targets: lwget at 0.85 x
# curl's throughput or better, below 64 MiB of peak memory. Files go to a
# temporary folder that is removed at the end.
set -euo pipefail

base=${LOOMWIRE_BENCH_HTTP:?set LOOMWIRE_BENCH_HTTP to the base URL of nginx}
tls_base=${LOOMWIRE_BENCH_HTTPS:-}
ca=${LOOMWIRE_CA_FILE:-}
build=${1:-build/bench}
rounds=${2:-5}
lwget="$build/tools/lwget/lwget"
fail() { echo "lwget_vs_curl: $*" >&2; exit 1; }
[[ -x "$lwget" ]] || fail "no $lwget"
command -v curl >/dev/null || fail "no curl"
command -v script >/dev/null || fail "no script(1)"
[[ -x /usr/bin/time ]] || fail "no /usr/bin/time (scripts/deps.sh bench)"
(( rounds >= 1 && rounds <= 50 )) || fail "ROUNDS 1..50"
if [[ -n $tls_base && ! -r $ca ]]; then
  fail "HTTPS needs LOOMWIRE_CA_FILE, the CA of nginx's certificate"
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/lwget_vs_curl.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
# lwget -Z holds the bodies that wait for their turn in files of its own.
export TMPDIR=$tmp

bytes=$(curl -s -o /dev/null -w '%{size_download}' --max-time 120 "$base/1g")
(( bytes > 0 )) || fail "$base/1g gave no body"

now() { date +%s.%N; }
# Runs a command once (at most 120 s) after removing the output file of
# the last run; the seconds it took go to $took.
timed() {
  local start end
  rm -f "$tmp/body"
  start=$(now)
  timeout 120 "$@" >/dev/null || fail "failed: $*"
  end=$(now)
  took=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')
}

# Each mode: "scheme sink", the sink "null" (/dev/null) or "file".
modes=("http null" "http file")
[[ -n $tls_base ]] && modes+=("https null" "https file")
declare -A times=()
for ((i = 0; i < rounds; i++)); do
  for mode in "${modes[@]}"; do
    read -r scheme sink <<<"$mode"
    url="$base/1g" trust=()
    if [[ $scheme == https ]]; then
      url="$tls_base/1g" trust=(--cacert "$ca")
    fi
    out=/dev/null
    [[ $sink == file ]] && out=$tmp/body
    timed curl -s "${trust[@]}" -o "$out" "$url"
    times[curl $mode]+="$took "
    timed "$lwget" --progress none "${trust[@]}" -o "$out" "$url"
    times[lwget $mode]+="$took "
  done
  # Standard error is the pseudo-terminal: the bar is on by default.
  timed script -qec "'$lwget' -o /dev/null '$base/1g'" /dev/null
  times[bar]+="$took "
done

best() { printf '%s\n' $1 | sort -g | head -n1; }
median() { printf '%s\n' $1 | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
mbps() { awk -v n="$bytes" -v t="$1" 'BEGIN { printf "%.0f", n / t / 1e6 }'; }
ratio() { awk -v c="$1" -v t="$2" 'BEGIN { printf "%.2f", c / t }'; }
below() { awk -v r="$1" 'BEGIN { exit !(r < 0.85) }'; }
missed=()

echo "lwget vs curl: $bytes bytes from $base/1g${tls_base:+ and $tls_base/1g}, $rounds rounds"
echo "  (MB/s of the best round; lwget's ratio to curl of the best and of the median rounds, target 0.85)"
printf '  %-30s %9s %9s  %s\n' "mode" "curl" "lwget" "ratio best / median"
row() {  # label, curl times, lwget times
  local c cm l lm rb rm
  c=$(best "$2") cm=$(median "$2") l=$(best "$3") lm=$(median "$3")
  rb=$(ratio "$c" "$l") rm=$(ratio "$cm" "$lm")
  local mark=""
  if below "$rb"; then
    mark="  below target"
    missed+=("$1")
  fi
  printf '  %-30s %9s %9s  %s / %s%s\n' "$1" "$(mbps "$c")" "$(mbps "$l")" \
    "$rb" "$rm" "$mark"
}
for mode in "${modes[@]}"; do
  read -r scheme sink <<<"$mode"
  label="$scheme to /dev/null"
  [[ $sink == file ]] && label="$scheme to a file"
  row "$label" "${times[curl $mode]}" "${times[lwget $mode]}"
done
row "http to /dev/null, lwget's bar" "${times[curl http null]}" "${times[bar]}"

# Peak resident memory of one run: lwget streams every body to its output
# (or, with -Z, to a file while it waits), so the figure stays far below
# the size of a body.
peak() {  # label, command...
  local label=$1
  shift
  rm -f "$tmp/body"
  timeout 300 /usr/bin/time -f '%M %e' -o "$tmp/rss" "$@" >/dev/null ||
    fail "failed: $*"
  local kb seconds mib
  read -r kb seconds <"$tmp/rss"
  mib=$(awk -v k="$kb" 'BEGIN { printf "%.1f", k / 1024 }')
  local mark=""
  if awk -v m="$mib" 'BEGIN { exit !(m >= 64) }'; then
    mark="  above target"
    missed+=("$label")
  fi
  printf '  %-30s peak RSS %6s MiB  (%s s)%s\n' "$label" "$mib" "$seconds" \
    "$mark"
}
echo "  (peak resident memory, target below 64 MiB)"
peak "lwget -o /dev/null" "$lwget" --progress none -o /dev/null "$base/1g"
peak "lwget -i -o FILE" "$lwget" --progress none -i -o "$tmp/body" "$base/1g"
peak "lwget -Z 4, 4 x 1 GiB" "$lwget" --progress none -Z 4 -o /dev/null \
  "$base/1g" "$base/1g" "$base/1g" "$base/1g"
rm -f "$tmp/body"

if (( ${#missed[@]} > 0 )); then
  echo "  missed targets: ${missed[*]}"
fi

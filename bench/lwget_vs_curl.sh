#!/usr/bin/env bash
# Whole-process throughput of lwget beside curl: the same 1 GiB body from
# nginx over loopback, written to /dev/null, in one run. lwget runs twice
# per round: without the progress bar, and with it drawn on a
# pseudo-terminal (script(1)), as a user at a terminal would see it.
#
#   LOOMWIRE_BENCH_HTTP=http://127.0.0.1:PORT bench/lwget_vs_curl.sh \
#       [BUILD_DIR] [ROUNDS]
#
# BUILD_DIR defaults to build/bench, ROUNDS to 5. The rounds alternate the
# three commands; the best round is the least disturbed by other work on
# the machine, the median the steadier figure, and both are shown.
set -euo pipefail

base=${LOOMWIRE_BENCH_HTTP:?set LOOMWIRE_BENCH_HTTP to the base URL of nginx}
url="$base/1g"
build=${1:-build/bench}
rounds=${2:-5}
lwget="$build/tools/lwget/lwget"
[[ -x "$lwget" ]] || { echo "lwget_vs_curl: no $lwget" >&2; exit 1; }
command -v curl >/dev/null || { echo "lwget_vs_curl: no curl" >&2; exit 1; }
command -v script >/dev/null || { echo "lwget_vs_curl: no script(1)" >&2; exit 1; }
(( rounds >= 1 && rounds <= 50 )) || { echo "lwget_vs_curl: ROUNDS 1..50" >&2; exit 1; }

bytes=$(curl -s -o /dev/null -w '%{size_download}' --max-time 120 "$url")
(( bytes > 0 )) || { echo "lwget_vs_curl: $url gave no body" >&2; exit 1; }

now() { date +%s.%N; }
# Runs a command once (at most 120 s); the seconds it took go to $took.
timed() {
  local start end
  start=$(now)
  if ! timeout 120 "$@" >/dev/null; then
    echo "lwget_vs_curl: failed: $*" >&2
    exit 1
  fi
  end=$(now)
  took=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')
}

curl_times=() plain_times=() bar_times=()
for ((i = 0; i < rounds; i++)); do
  timed curl -s -o /dev/null "$url"
  curl_times+=("$took")
  timed "$lwget" --progress none -o /dev/null "$url"
  plain_times+=("$took")
  # Standard error is the pseudo-terminal: the bar is on by default.
  timed script -qec "'$lwget' -o /dev/null '$url'" /dev/null
  bar_times+=("$took")
done

best() { printf '%s\n' "$@" | sort -g | head -n1; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
mbps() { awk -v n="$bytes" -v t="$1" 'BEGIN { printf "%.0f", n / t / 1e6 }'; }
ratio() { awk -v c="$1" -v t="$2" 'BEGIN { printf "%.2f", c / t }'; }

c=$(best "${curl_times[@]}") cm=$(median "${curl_times[@]}")
p=$(best "${plain_times[@]}") pm=$(median "${plain_times[@]}")
b=$(best "${bar_times[@]}") bm=$(median "${bar_times[@]}")
echo "lwget vs curl: $bytes bytes from $url, $rounds rounds"
echo "  (throughput of the best round; ratios to curl of the best and of the median rounds)"
printf '  %-26s %6s MB/s  best %.3f s  median %.3f s\n' \
  "curl -s -o /dev/null" "$(mbps "$c")" "$c" "$cm"
printf '  %-26s %6s MB/s  best %.3f s  median %.3f s  %s / %s x curl\n' \
  "lwget, no progress bar" "$(mbps "$p")" "$p" "$pm" "$(ratio "$c" "$p")" \
  "$(ratio "$cm" "$pm")"
printf '  %-26s %6s MB/s  best %.3f s  median %.3f s  %s / %s x curl\n' \
  "lwget, bar on a terminal" "$(mbps "$b")" "$b" "$bm" "$(ratio "$c" "$b")" \
  "$(ratio "$cm" "$bm")"
# Peak resident memory of one lwget run: it streams the body to its output,
# so the figure stays far below the body's size.
rss_kb=$(python3 -c '
import resource, subprocess, sys
done = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, timeout=120)
if done.returncode != 0:
    sys.exit(1)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
' "$lwget" --progress none -o /dev/null "$url") ||
  { echo "lwget_vs_curl: failed: $lwget -o /dev/null $url" >&2; exit 1; }
printf '  %-26s peak RSS %.1f MiB\n' "lwget, no progress bar" \
  "$(awk -v k="$rss_kb" 'BEGIN { print k / 1024 }')"

#!/usr/bin/env bash
# Runs every fuzz target built in BUILD_DIR for SECONDS seconds, each over a
# fresh copy of its seed corpus (fuzz/corpus/<name>/) and with its
# dictionary (fuzz/<name>.dict) when there is one. Targets run in parallel,
# at most FUZZ_JOBS at a time (default: half the processors, at most 8).
# Fails when any target finds a crash, a leak, a broken property, a hang
# (an input running longer than FUZZ_INPUT_TIMEOUT seconds, default 10) or
# exceeds FUZZ_RSS_MB of memory (default 2048).
#
# Usage: fuzz/run.sh BUILD_DIR SECONDS [TARGET...]
# Each target's work folder, log and any crashing input stay in
# BUILD_DIR/fuzz-runs/<name>/ for inspection.
set -euo pipefail

if [[ $# -lt 2 ]]; then
  echo "usage: $0 BUILD_DIR SECONDS [TARGET...]" >&2
  exit 2
fi
build=$1
seconds=$2
shift 2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

cpus=$(nproc 2>/dev/null || echo 2)
parallel=${FUZZ_JOBS:-$(( cpus / 2 ))}
(( parallel > 8 && ${FUZZ_JOBS:-0} == 0 )) && parallel=8
(( parallel < 1 )) && parallel=1
input_timeout=${FUZZ_INPUT_TIMEOUT:-10}
rss_mb=${FUZZ_RSS_MB:-2048}

targets=()
if [[ $# -gt 0 ]]; then
  for name in "$@"; do targets+=("$build/fuzz/${name%_fuzzer}_fuzzer"); done
else
  for t in "$build"/fuzz/*_fuzzer; do [[ -x "$t" ]] && targets+=("$t"); done
fi
if [[ ${#targets[@]} -eq 0 ]]; then
  echo "fuzz/run.sh: no fuzz targets in $build/fuzz (build the fuzz preset)" >&2
  exit 1
fi

runs="$build/fuzz-runs"
mkdir -p "$runs"

run_one() {
  local target=$1
  local name
  name=$(basename "$target" _fuzzer)
  local work="$runs/$name"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  if [[ -d "$here/corpus/$name" ]]; then
    cp -R "$here/corpus/$name/." "$work/corpus/"
  fi
  local args=(-max_total_time="$seconds" -timeout="$input_timeout"
              -rss_limit_mb="$rss_mb" -print_final_stats=1
              -artifact_prefix="$work/artifacts/")
  [[ -f "$here/$name.dict" ]] && args+=(-dict="$here/$name.dict")
  local status=0
  echo 1 >"$work/status"
  # The outer limit only guards against a fuzzer that ignores its own.
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
  UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    timeout --kill-after=10 $(( seconds + 120 )) \
    "$target" "${args[@]}" "$work/corpus" >"$work/log" 2>&1 || status=$?
  local last
  last=$(grep -E '^#[0-9]+' "$work/log" | tail -n 1 || true)
  local execs
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
  local rate
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/log")
  local cov ft
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  if [[ $status -eq 0 ]]; then
    printf '%-14s ok    %8s execs  %7s exec/s  cov: %-6s ft: %s\n' \
      "$name" "${execs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}"
  else
    printf '%-14s FAIL  (status %d) see %s\n' "$name" "$status" "$work/log"
    grep -E 'ERROR|SUMMARY|property broken|Test unit written' "$work/log" |
      head -n 8 | sed 's/^/    /'
  fi
  echo "$status" >"$work/status"
}

echo "fuzz/run.sh: ${#targets[@]} targets, ${seconds}s each, $parallel at a time"
failed=0
started=()
for t in "${targets[@]}"; do
  if [[ ! -x "$t" ]]; then
    echo "fuzz/run.sh: no such target: $t" >&2
    failed=1
    continue
  fi
  while (( $(jobs -rp | wc -l) >= parallel )); do
    wait -n || true
  done
  run_one "$t" &
  started+=("$(basename "$t" _fuzzer)")
done
wait
for name in "${started[@]}"; do
  [[ "$(cat "$runs/$name/status" 2>/dev/null)" == 0 ]] || failed=1
done
if [[ $failed -ne 0 ]]; then
  echo "fuzz/run.sh: FAILED" >&2
  exit 1
fi
echo "fuzz/run.sh: all targets clean"

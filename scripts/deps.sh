#!/usr/bin/env bash
# Installs, from Debian's packages, what the build, the tests, the demo and
# the benchmarks need. Installs only what is missing; when everything is
# present it only checks and exits.
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  libtinyxml-dev libssl-dev libcurl4-openssl-dev libpsl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 openssl ca-certificates curl
  brotli zstd                         # test server: pre-compressed bodies
  nginx-light                         # benchmarks only
  clang libclang-rt-14-dev llvm       # fuzzers and LeakSanitizer
  clang-format                        # make format
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

[[ ${#missing[@]} -eq 0 ]] && exit 0

# The line printed without root is the one run with it.
install=(apt-get install -y --no-install-recommends "${missing[@]}")
if [[ $(id -u) -ne 0 ]]; then
  echo "deps.sh: missing packages; run as root:" >&2
  echo "${install[*]}" >&2
  exit 1
fi

echo "deps.sh: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
"${install[@]}" -qq

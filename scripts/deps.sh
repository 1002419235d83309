#!/usr/bin/env bash
# Installs, from Debian's packages, what one kind of work needs. Installs
# only what is missing; when everything is present it only checks and exits.
#
# Usage: scripts/deps.sh [PROFILE...]   (default: test)
#   test    build the library, lwget and the tests, run the tests (also
#           under the sanitizers with GCC), the soak and the demo
#   bench   build and run the benchmarks against local nginx and curl
#   fuzz    build and run the fuzz targets (clang and its runtime)
#   format  clang-format for `make format`
#   all     every profile
set -euo pipefail

build=(cmake make g++ pkg-config
       libtinyxml-dev libssl-dev libcurl4-openssl-dev libpsl-dev
       libidn2-dev libsqlite3-dev)
# The test server, its certificates and its pre-compressed bodies; the
# forward proxy of the proxy tests; nginx for the HTTP/2 tests (and the
# benchmarks).
server=(python3 openssl ca-certificates
        brotli zstd)
proxy=(tinyproxy)
nginx=(nginx-light)

packages=()
for profile in "${@:-test}"; do
  case "$profile" in
    # GLib for the example that serves the run loop from a GLib main loop.
    test) packages+=("${build[@]}" "${server[@]}" "${proxy[@]}" "${nginx[@]}"
                     libgtest-dev libgmock-dev libglib2.0-dev) ;;
    bench) packages+=("${build[@]}" "${server[@]}" "${nginx[@]}"
                      libbenchmark-dev curl time valgrind) ;;
    # The distribution's default clang with its sanitizer and libFuzzer
    # runtimes; llvm for llvm-symbolizer in the reports.
    fuzz) packages+=("${build[@]}" clang libclang-rt-dev llvm) ;;
    format) packages+=(clang-format) ;;
    all) exec "$0" test bench fuzz format ;;
    *)
      echo "deps.sh: unknown profile '$profile' (test, bench, fuzz, format, all)" >&2
      exit 2
      ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  [[ " ${missing[*]} " == *" $p "* ]] && continue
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

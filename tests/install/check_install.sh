#!/usr/bin/env bash
# Installs the built library into a temporary prefix, builds a consumer with
# find_package and one with pkg-config, runs both, and checks the exported
# symbols of the shared library. Then builds the GLib example and the
# guide's examples as they were installed (share/doc/loomwire/examples)
# against the installed package and runs each against the local test
# server, whose ports are in $LOOMWIRE_TEST_SERVER_DIR/info.txt.
# LOOMWIRE_WERROR=ON builds them with warnings as errors.
set -euo pipefail
build=$1
source_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
lib=$(ls "$work"/prefix/lib*/libloomwire.so | head -n1)
# The client and its manual page come along.
if [ -e "$build/tools/lwget/lwget" ]; then
  test -x "$work/prefix/bin/lwget"
  grep -q '^\.TH LWGET 1' "$work/prefix/share/man/man1/lwget.1"
fi

cmake -S "$source_dir/tests/install/consumer" -B "$work/cmake-build" \
  -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
LD_LIBRARY_PATH=$(dirname "$lib") "$work/cmake-build/consumer"

# The pkg-config consumer is built strictly, and with clang too when it is
# there: GCC accepts some ambiguous operator calls that ISO C++ and clang
# reject.
export PKG_CONFIG_PATH=$(dirname "$lib")/pkgconfig
compilers=(g++)
command -v clang++ >/dev/null && compilers+=(clang++)
for cxx in "${compilers[@]}"; do
  "$cxx" -std=c++17 -Wall -pedantic-errors \
    "$source_dir/tests/install/consumer/main.cc" -o "$work/pc-consumer" \
    $(pkg-config --cflags --libs loomwire)
  LD_LIBRARY_PATH=$(dirname "$lib") "$work/pc-consumer"
done

# The GLib example builds against the installed package alone, and runs
# against the test server when the test gives one.
cmake -S "$source_dir/examples/glib" -B "$work/glib-build" \
  -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/glib-build" >/dev/null
if [[ -r ${LOOMWIRE_TEST_SERVER_DIR:-/nonexistent}/info.txt ]]; then
  LD_LIBRARY_PATH=$(dirname "$lib") "$source_dir/tests/glib/run_with_server.sh" \
    "$work/glib-build/glib_run_loop"
else
  echo "glib example built; not run (no test server)"
fi

# The two version symbols are exported; no symbol of TinyXML, libcurl,
# OpenSSL, libpsl or libidn2 is defined by the library itself.
symbols=$(nm -D --defined-only "$lib")
grep -q ' LoomwireVersionString$' <<<"$symbols"
grep -q ' LoomwireVersionNumber$' <<<"$symbols"
if grep -Ei ' (TiXml|_ZN[0-9]*TiXml|curl_|BIO_|SSL_|EVP_|psl_|idn2_)' <<<"$symbols"; then
  echo "dependency symbols exported by libloomwire.so" >&2
  exit 1
fi
# An application with its own platform/ and internet/ headers: only
# <prefix>/include is on the include path, so neither set hides the other.
g++ -std=c++17 -Wall -I "$source_dir/tests/install/colliding/include" \
  "$source_dir/tests/install/colliding/main.cc" -o "$work/colliding" \
  $(pkg-config --cflags --libs loomwire)
LD_LIBRARY_PATH=$(dirname "$lib") "$work/colliding"
# The same through the CMake package.
cmake -S "$source_dir/tests/install/colliding" -B "$work/colliding-build" \
  -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/colliding-build" >/dev/null
LD_LIBRARY_PATH=$(dirname "$lib") "$work/colliding-build/colliding"
if pkg-config --cflags loomwire | grep -q 'include/loomwire'; then
  echo "loomwire.pc puts include/loomwire on the include path" >&2
  exit 1
fi

# Every public header compiles on its own against the installed tree.
headers="loomwire.h platform/utilities.h platform/url_loading.h
  platform/url_request.h platform/http_response.h platform/auth_challenge.h
  platform/error.h platform/run_loop.h platform/connection.h
  platform/file_util.h version/version.h
  internet/url/url.h internet/url/url_utils.h internet/url/base64.h
  internet/cookies/cookie.h internet/cookies/cookie_jar.h
  internet/http/internet_data.h internet/http/request_delegate.h
  internet/http/online.h internet/http/cookie_bridge.h internet/http/user_agent.h
  xml/serialization.h xml/class_registry.h xml/xml_output.h xml/xml_input.h
  xml/factories.h xml/atomic_file.h"
cflags=$(pkg-config --cflags loomwire)
printf '%s\n' $headers | xargs -P 8 -I{} sh -c \
  'echo "#include <loomwire/{}>" | g++ -std=c++17 -fsyntax-only -x c++ - '"$cflags"' ||
   { echo "header {} does not compile alone" >&2; exit 255; }'

# The guide and its examples are installed; the examples build as any
# consumer of the package would.
docs="$work/prefix/share/doc/loomwire"
[[ -s $docs/guide.md ]] || { echo "guide not installed under $docs" >&2; exit 1; }
cmake -S "$docs/examples" -B "$work/examples" \
  -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DLOOMWIRE_WERROR="${LOOMWIRE_WERROR:-OFF}" >/dev/null
cmake --build "$work/examples" -j 4 >/dev/null

# The guide's fix for a program built without a run path: link with one.
g++ -std=c++17 "$source_dir/tests/install/consumer/main.cc" -o "$work/rpath-consumer" \
  $(pkg-config --cflags --libs loomwire) \
  -Wl,-rpath,"$(pkg-config --variable=libdir loomwire)"
env -u LD_LIBRARY_PATH "$work/rpath-consumer" >/dev/null

info=${LOOMWIRE_TEST_SERVER_DIR:?the examples need the test server}/info.txt
http_port=$(sed -n 's/^http_port=//p' "$info")
[[ -n $http_port ]] || { echo "no http_port in $info" >&2; exit 1; }
base="http://127.0.0.1:$http_port"
run() {
  echo "== example $1"
  # CMake gave the programs a run path to the installed library.
  env -u LD_LIBRARY_PATH timeout 120 "$work/examples/$@"
}
run blocking_download "$base/bytes?n=100000" 100000 "$base/drop?n=1000&after=10"
run async_fetch "$base/bytes?n=1000" "$base/bytes?n=200000&chunked=1" \
  "$base/redirect?code=302&to=/bytes%3Fn%3D5000"
run stream_to_file "$base/bytes?n=30000000&chunk=1000000" "$work/streamed.bin" \
  30000000
# The file holds the server's pattern: byte i is 'a' + i % 26.
python3 - "$work/streamed.bin" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
pattern = bytes(97 + i % 26 for i in range(26)) * (len(data) // 26 + 1)
sys.exit(0 if data == pattern[:len(data)] and len(data) == 30000000 else 1)
PY
run cookies "$base/cookie?name=SESSIONID&value=7f3a9c&attrs=Path%3D/%3B%20Max-Age%3D86400" \
  "$base/echo" "$work/jar.xml"
run xml_objects "$work/shelf.xml"
run xml_reader_cursor
echo "install check passed"

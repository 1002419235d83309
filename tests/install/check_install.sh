#!/usr/bin/env bash
# Installs the built library into a temporary prefix, builds a consumer with
# find_package and one with pkg-config, runs both, and checks the exported
# symbols of the shared library.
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

# The two version symbols are exported; no symbol of TinyXML, libcurl,
# OpenSSL, libpsl or libidn2 is defined by the library itself.
symbols=$(nm -D --defined-only "$lib")
grep -q ' LoomwireVersionString$' <<<"$symbols"
grep -q ' LoomwireVersionNumber$' <<<"$symbols"
if grep -Ei ' (TiXml|_ZN[0-9]*TiXml|curl_|BIO_|SSL_|EVP_|psl_|idn2_)' <<<"$symbols"; then
  echo "dependency symbols exported by libloomwire.so" >&2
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
echo "install check passed"

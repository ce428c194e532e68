#!/usr/bin/env bash
# Installs KeloDV into a temporary prefix (not /usr/local), checks what the
# shared library exports, then builds and runs the C++ and the C consumer
# against the installed copy: through find_package(KeloDV) (shared and
# static targets), and through pkg-config after moving the installed tree
# elsewhere, which the .pc file must follow.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jobs=$(nproc 2>/dev/null || echo 2)
jobs=$((jobs > 8 ? 8 : jobs))

cmake -S "$root" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKELODV_BUILD_TESTS=OFF -DKELODV_BUILD_BENCH=OFF -DCMAKE_INSTALL_PREFIX="$work/prefix" >/dev/null
cmake --build "$work/build" -j "$jobs" >/dev/null
cmake --install "$work/build" >/dev/null

prefix="$work/prefix"
test -f "$prefix/include/kelodv/kelodv.h"
test -x "$prefix/bin/kelodv"
"$prefix/bin/kelodv" --help >/dev/null
lib=$(find "$prefix" -name 'libkelodv.so.*.*.*' | head -n 1)
test -n "$lib"
test -f "$(dirname "$lib")/libkelodv.a"

echo "check-install: soname and exports of $(basename "$lib")"
soname=$(objdump -p "$lib" | awk '/SONAME/ {print $2}')
case "$soname" in libkelodv.so.[0-9]*) ;; *) echo "bad soname '$soname'" >&2; exit 1 ;; esac
# Every defined dynamic symbol belongs to the API: kelodv_* or kelodv::.
stray=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v '^KELODV_' |
  c++filt | grep -Ev '^(kelodv_|kelodv::|vtable for kelodv::|typeinfo (name )?for kelodv::)' || true)
if [ -n "$stray" ]; then
  echo "check-install: symbols outside the API are exported:" >&2
  echo "$stray" | head -n 20 >&2
  exit 1
fi

echo "check-install: find_package(KeloDV)"
cmake -S "$root/tests/install-consumer" -B "$work/consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
"$work/consumer/consumer"
"$work/consumer/consumer_static"
"$work/consumer/consumer_c"

echo "check-install: pkg-config kelodv, installed tree moved"
mv "$prefix" "$work/moved"
pcdir=$(dirname "$(find "$work/moved" -name kelodv.pc | head -n 1)")
cflags=$(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags kelodv)
libs=$(PKG_CONFIG_PATH="$pcdir" pkg-config --libs kelodv)
libdir=$(PKG_CONFIG_PATH="$pcdir" pkg-config --variable=libdir kelodv)
# shellcheck disable=SC2086
c++ -std=c++17 "$root/tests/install-consumer/consumer.cpp" -o "$work/consumer-pc" $cflags $libs
# shellcheck disable=SC2086
cc -std=c99 -pedantic "$root/tests/install-consumer/consumer.c" -o "$work/consumer-pc-c" $cflags $libs
# A C program linked to the static library needs its C++ runtime from
# pkg-config --static.
static_libs=$(PKG_CONFIG_PATH="$pcdir" pkg-config --static --libs kelodv)
# shellcheck disable=SC2086
cc -std=c99 -pedantic "$root/tests/install-consumer/consumer.c" -o "$work/consumer-pc-c-static" \
  $cflags -Wl,-Bstatic $static_libs -Wl,-Bdynamic
LD_LIBRARY_PATH="$libdir" "$work/consumer-pc"
LD_LIBRARY_PATH="$libdir" "$work/consumer-pc-c"
"$work/consumer-pc-c-static"
echo "check-install: ok"

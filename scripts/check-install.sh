#!/usr/bin/env bash
# Installs KeloDV into a temporary prefix and builds and runs a tiny consumer
# program against the installed copy, once through find_package(KeloDV) and
# once through pkg-config.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$root" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKELODV_BUILD_TESTS=OFF -DKELODV_BUILD_BENCH=OFF -DCMAKE_INSTALL_PREFIX="$work/prefix" >/dev/null
cmake --build "$work/build" >/dev/null
cmake --install "$work/build" >/dev/null

prefix="$work/prefix"
test -f "$prefix/include/kelodv/codec.h"
test -x "$prefix/bin/kelodv"
"$prefix/bin/kelodv" --help >/dev/null

echo "check-install: find_package(KeloDV)"
cmake -S "$root/tests/install-consumer" -B "$work/consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
"$work/consumer/consumer"

echo "check-install: pkg-config kelodv"
pcdir=$(dirname "$(find "$prefix" -name kelodv.pc | head -n 1)")
flags=$(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs kelodv)
# shellcheck disable=SC2086
c++ "$root/tests/install-consumer/consumer.cpp" -o "$work/consumer-pc" $flags
"$work/consumer-pc"
echo "check-install: ok"

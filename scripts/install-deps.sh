#!/usr/bin/env bash
# Installs what building, testing, benchmarking and fuzzing KeloDV need on
# Debian. Run as root (or through sudo).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
  cmake ninja-build g++ pkg-config \
  libgtest-dev libgmock-dev libbenchmark-dev libpng-dev \
  clang libclang-rt-14-dev \
  ffmpeg dvgrab mediainfo >/dev/null

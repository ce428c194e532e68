#!/usr/bin/env bash
# Installs what the comparison scripts in bench/ need beyond
# scripts/install-deps.sh: natural photographs to pan into test clips, GNU
# time for peak memory and python3 to damage streams. Not needed by the
# build, the tests or CI.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends mate-backgrounds time ffmpeg python3 >/dev/null

#!/usr/bin/env bash
# Times ffmpeg, single-threaded, decoding and encoding the same DV frames as
# kelodv_bench, and prints the time ratios.
#
#   bench/ffmpeg_compare.sh [build-dir]    (default build/release)
#
# Frames: the first frame of tests/fixtures/detail_525_411.dv and
# detail_625_420.dv (as kelodv_bench), or frames ffmpeg makes from its test
# source. ffmpeg decodes to its native planar
# format and encodes the decoded pictures back to DV.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
bench=$build/bench/kelodv_bench
[[ -x $bench ]] || { echo "no $bench: build the kelodv_bench target first" >&2; exit 1; }
if ! command -v ffmpeg >/dev/null; then
  echo "ffmpeg is not installed: nothing to compare"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
short=20    # frames of the short run, which absorbs ffmpeg's start-up
long=520    # frames of the long run

byteAt() { od -An -tu1 -j"$2" -N1 "$1" | tr -d ' '; }

# First frame of the fixture, when it is a 25 Mbit/s frame of the system
# (1 = 525/60, 2 = 625/50).
pickFixture() {
  local system=$1 bytes=$2 out=$3 f=$4
  [[ -f $f ]] || return 1
  (( $(stat -c %s "$f") >= bytes )) || return 1
  (( ($(byteAt "$f" 3) >= 128 ? 2 : 1) == system )) || return 1
  (( ($(byteAt "$f" 451) & 31) != 4 )) || return 1
  head -c "$bytes" "$f" >"$out"
}

makeFrame() {
  local size=$1 rate=$2 pixfmt=$3 out=$4
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=$size:rate=$rate" -frames:v 1 \
    -pix_fmt "$pixfmt" -c:v dvvideo -f dv "$out"
}

now() { date +%s%N; }

# Milliseconds per frame of an ffmpeg command line that runs $1 frames
# (the word FRAMES-1 in the arguments is replaced by the loop count).
perFrame() {
  local runs=() n t0 t1
  for n in $short $long; do
    local args=("${@//FRAMES-1/$((n - 1))}")
    t0=$(now)
    ffmpeg -v error -nostdin "${args[@]}"
    t1=$(now)
    runs+=($((t1 - t0)))
  done
  awk -v a="${runs[0]}" -v b="${runs[1]}" -v n=$((long - short)) \
    'BEGIN { printf "%.4f", (b - a) / n / 1e6 }'
}

declare -A ffDecode ffEncode
for system in 1 2; do
  if [[ $system == 1 ]]; then
    bytes=120000 size=720x480 rate=30000/1001 pixfmt=yuv411p fixture=detail_525_411.dv
  else
    bytes=144000 size=720x576 rate=25 pixfmt=yuv420p fixture=detail_625_420.dv
  fi
  frame=$work/frame_$system.dv
  if ! pickFixture $system $bytes "$frame" "$root/tests/fixtures/$fixture"; then
    makeFrame $size $rate $pixfmt "$frame"
  fi
  native=$(ffprobe -v error -select_streams v:0 -show_entries stream=pix_fmt -of csv=p=0 "$frame")
  ffmpeg -v error -y -i "$frame" -f rawvideo "$work/picture_$system.yuv"
  ffDecode[$system]=$(perFrame -threads 1 -stream_loop FRAMES-1 -i "$frame" -f null -)
  ffEncode[$system]=$(perFrame -f rawvideo -pix_fmt "$native" -s $size -r $rate \
    -stream_loop FRAMES-1 -i "$work/picture_$system.yuv" -threads 1 -c:v dvvideo -f null -)
done

KELODV_BENCH_FRAME_525=$work/frame_1.dv KELODV_BENCH_FRAME_625=$work/frame_2.dv \
  "$bench" --benchmark_filter='BM_(De|En)codeFrame' --benchmark_format=csv 2>/dev/null \
  >"$work/ours.csv"

echo "Milliseconds per frame; ratio = ffmpeg time / KeloDV time (above 1: KeloDV is faster)"
printf '%-8s %-7s %-8s %-9s %10s %10s %7s\n' operation system pixels coder KeloDV ffmpeg ratio
awk -F, -v fd1="${ffDecode[1]}" -v fd2="${ffDecode[2]}" -v fe1="${ffEncode[1]}" \
  -v fe2="${ffEncode[2]}" '
  /^"BM_(De|En)codeFrame/ {
    name = $1; gsub(/"/, "", name)
    split(name, part, "/")
    op = part[1] ~ /Decode/ ? "decode" : "encode"
    sys = substr(part[2], 8); two = substr(part[3], 9); fast = substr(part[4], 6)
    ms = $3 / 1000   # real_time, in microseconds
    ff = op == "decode" ? (sys == 1 ? fd1 : fd2) : (sys == 1 ? fe1 : fe2)
    printf "%-8s %-7s %-8s %-9s %10.3f %10.3f %7.2f\n", op, (sys == 1 ? "525/60" : "625/50"),
      (two == 1 ? "2-byte" : "4-byte"), (fast == 1 ? "fast" : "portable"), ms, ff, ff / ms
  }' "$work/ours.csv"

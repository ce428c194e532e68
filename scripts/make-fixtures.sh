#!/usr/bin/env bash
# Regenerates the DV interoperability fixtures in tests/fixtures with
# Debian's ffmpeg, used as a black box: synthetic sources encoded to raw DV
# frames, and ffmpeg's own decode of those frames to planar YUV in the
# format's native chroma layout. The tests read the committed copies.
set -euo pipefail
cd "$(dirname "$0")/../tests/fixtures"
FFMPEG=${FFMPEG:-ffmpeg}
ff() { "$FFMPEG" -hide_banner -loglevel error -y "$@"; }

# name, frame size, frame rate, pixel format of the DV stream
formats=(
  "525_411 720x480 30000/1001 yuv411p"
  "625_420 720x576 25 yuv420p"
  "625_411 720x576 25 yuv411p"
)
# name, frames, lavfi source (size and rate appended), extra encoder flags.
# bars: flat areas, every block ends in its home area. detail: moving test
# pattern under strong noise, so blocks overflow into the macroblock's and the
# segment's free bits, and the interlaced DCT picks 2-4-8 blocks.
sources=(
  "bars|1|smptebars|"
  "detail|2|testsrc2|noise=alls=60:allf=t+u|-flags +ildct"
)

for f in "${formats[@]}"; do
  read -r fname size rate pixfmt <<<"$f"
  for s in "${sources[@]}"; do
    IFS='|' read -r sname frames src filter flags <<<"$s"
    graph="$src=size=$size:rate=$rate"
    [ -n "$filter" ] && graph="$graph,$filter"
    base="${sname}_${fname}"
    # shellcheck disable=SC2086
    ff -f lavfi -i "$graph" -frames:v "$frames" -pix_fmt "$pixfmt" -c:v dvvideo $flags \
      -f dv "$base.dv"
    ff -i "$base.dv" -f rawvideo -pix_fmt "$pixfmt" "$base.yuv"
  done
done
ls -l ./*.dv ./*.yuv

#!/usr/bin/env bash
# End-to-end speed of the kelodv tool: decoding and encoding a few hundred
# frames on one thread and on every core, frames per second and the scaling
# factor; where ffmpeg is installed, the same work by it (-threads 1 and its
# default) in the same run, with the ratios.
#
# usage: bench/end_to_end.sh [path/to/kelodv]
# environment: FRAMES (default 300), FORMAT (pal420, pal411 or ntsc411;
# default pal420), FFMPEG (default: ffmpeg on the PATH).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kelodv=${1:-$root/build/release/tools/kelodv/kelodv}
frames=${FRAMES:-300}
format=${FORMAT:-pal420}
ffmpeg=${FFMPEG:-$(command -v ffmpeg || true)}
cores=$(nproc)
if [ ! -x "$kelodv" ]; then
  echo "end_to_end: no kelodv at $kelodv (build it, or give its path)" >&2
  exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Input: the demo's moving sequence, repeated to the frame count.
"$kelodv" demo --out "$work/demo" --frames 25 -q >/dev/null
case "$format" in
  pal420) one="$work/demo/demo-pal420.dv" ;;
  pal411) one="$work/demo/demo-pal411.dv" ;;
  ntsc411) one="$work/demo/demo-ntsc411.dv" ;;
  *) echo "end_to_end: FORMAT is pal420, pal411 or ntsc411" >&2; exit 2 ;;
esac
repeats=$(( (frames + 24) / 25 ))
for _ in $(seq "$repeats"); do cat "$one"; done > "$work/all.dv"
frame_bytes=$([ "$format" = ntsc411 ] && echo 120000 || echo 144000)
head -c $((frames * frame_bytes)) "$work/all.dv" > "$work/in.dv"
"$kelodv" decode "$work/in.dv" -o "$work/in.y4m" -q

# Runs a command and prints its frames per second.
fps() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v f="$frames" -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", f / (e - s) }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }

k_dec1=$(fps "$kelodv" decode "$work/in.dv" --to null -o - -q --threads 1)
k_decN=$(fps "$kelodv" decode "$work/in.dv" --to null -o - -q --threads "$cores")
k_enc1=$(fps "$kelodv" encode "$work/in.y4m" -o "$work/out.dv" -q --threads 1)
k_encN=$(fps "$kelodv" encode "$work/in.y4m" -o "$work/out.dv" -q --threads "$cores")

echo "kelodv end to end: $frames frames of $format, $cores cores"
printf '%-22s %12s %12s %8s\n' "" "1 thread" "all cores" "scaling"
printf '%-22s %12s %12s %8s\n' "kelodv decode fps" "$k_dec1" "$k_decN" "$(ratio "$k_decN" "$k_dec1")"
printf '%-22s %12s %12s %8s\n' "kelodv encode fps" "$k_enc1" "$k_encN" "$(ratio "$k_encN" "$k_enc1")"

if [ -n "$ffmpeg" ] && [ -x "$ffmpeg" ]; then
  pix=$([ "$format" = pal420 ] && echo yuv420p || echo yuv411p)
  f_dec1=$(fps "$ffmpeg" -nostdin -threads 1 -i "$work/in.dv" -f null -)
  f_decN=$(fps "$ffmpeg" -nostdin -i "$work/in.dv" -f null -)
  f_enc1=$(fps "$ffmpeg" -nostdin -y -i "$work/in.y4m" -threads 1 -pix_fmt "$pix" -c:v dvvideo \
    -f dv "$work/ff.dv")
  f_encN=$(fps "$ffmpeg" -nostdin -y -i "$work/in.y4m" -pix_fmt "$pix" -c:v dvvideo -f dv \
    "$work/ff.dv")
  printf '%-22s %12s %12s %8s\n' "ffmpeg decode fps" "$f_dec1" "$f_decN" "$(ratio "$f_decN" "$f_dec1")"
  printf '%-22s %12s %12s %8s\n' "ffmpeg encode fps" "$f_enc1" "$f_encN" "$(ratio "$f_encN" "$f_enc1")"
  printf '%-22s %12s %12s\n' "decode kelodv/ffmpeg" "$(ratio "$k_dec1" "$f_dec1")" \
    "$(ratio "$k_decN" "$f_decN")"
  printf '%-22s %12s %12s\n' "encode kelodv/ffmpeg" "$(ratio "$k_enc1" "$f_enc1")" \
    "$(ratio "$k_encN" "$f_encN")"
else
  echo "(no ffmpeg: comparison left out)"
fi

#!/usr/bin/env bash
# Damaged recordings, KeloDV beside ffmpeg's DV decoder, in one run.
#
# A clean clip of each system (lavfi's mix: bars, testsrc2, mandelbrot and
# noise in motion) is encoded to raw DV by ffmpeg, then damaged in each way
# of bench/dv_damage.py: dropouts (40 zeroed or 0xFF blocks, a zeroed or
# 0xFF DIF sequence), lost bytes (5 dropped blocks, 37 lost and 37 inserted
# bytes, a repeated block), a damaged header, STA-marked blocks, bit flips
# at 1e-5, 1e-4 and 1e-3, and a truncated end. Each decoder decodes the
# clean and the damaged stream; the table gives the frame slots each
# decoded (the clean stream's count is the target) and the PSNR of the
# damaged decode against the same decoder's clean decode, over every frame
# of the clean stream (ffmpeg's psnr filter repeats the last frame of a
# shorter stream, so lost slots and a shifted timeline cost PSNR as they
# cost a viewer). "inf" means identical to the clean decode.
#
# usage: bench/damage_compare.sh [--quick] [--kelodv PATH] [--keep]
set -euo pipefail
source "$(dirname "$0")/compare_common.sh"
parseCommonOptions "$@"
command -v python3 >/dev/null || { echo "python3 is not installed" >&2; exit 2; }
damage=$root/bench/dv_damage.py

frames=$((quick ? 12 : 30))
cases="zero40 ff40 zeroseq ffseq drop5 lost37 ins37 dup header sta flip1e-5 flip1e-4 flip1e-3 truncated"

# Frames in a Y4M file of pictures of $2 bytes.
y4mFrames() {
  local header
  header=$(head -n 1 "$1")
  echo $((($(stat -c %s "$1") - ${#header} - 1) / (6 + $2)))
}

# PSNR (all planes) of decode $2 against clean decode $1, both in format $3
# (y4m, or a raw pix_fmt), over the clean decode's frames.
psnrOf() {
  local clean=$1 test=$2 fmt=$3 in=()
  if [[ $fmt == y4m ]]; then
    in=(-f yuv4mpegpipe)
  else
    in=(-f rawvideo -pix_fmt "$fmt" -s "$size" -r "$rate")
  fi
  [[ -s $test ]] || { echo "-"; return; }
  { ffmpeg -nostdin -hide_banner "${in[@]}" -i "$clean" "${in[@]}" -i "$test" \
    -lavfi "[0:v][1:v]psnr=shortest=0:repeatlast=1" -f null - 2>&1 || true; } |
    sed -n 's/.*PSNR .* average:\([^ ]*\) .*/\1/p' | tail -1
}

printf '%-14s %-9s %7s %7s %7s %9s %9s %9s\n' system case slots ours ffmpeg "ours dB" "ffmpeg dB" "ours-ff"
for system in 625 525; do
  systemParams "$system"
  dir=$work/$system
  mkdir -p "$dir"
  makeSyntheticClip "$dir/clip.y4m" "$frames" mix
  ffmpeg -v error -nostdin -y -i "$dir/clip.y4m" -c:v dvvideo -f dv "$dir/clean.dv"
  "$kelodv" decode "$dir/clean.dv" -o "$dir/ours_clean.y4m" -q
  ffmpeg -v error -nostdin -y -f dv -i "$dir/clean.dv" -f rawvideo -pix_fmt "$pixfmt" \
    "$dir/ff_clean.yuv"
  pictureBytes=$((width * height * 3 / 2))
  for c in $cases; do
    python3 "$damage" "$c" "$frameBytes" "$dir/clean.dv" "$dir/$c.dv"
    "$kelodv" decode "$dir/$c.dv" -o "$dir/ours_$c.y4m" -q 2>/dev/null || true
    ffmpeg -v quiet -nostdin -y -f dv -i "$dir/$c.dv" -f rawvideo -pix_fmt "$pixfmt" \
      "$dir/ff_$c.yuv" 2>/dev/null || true
    oursSlots=$( [[ -s $dir/ours_$c.y4m ]] && y4mFrames "$dir/ours_$c.y4m" "$pictureBytes" || echo 0)
    ffSlots=$(( $( [[ -f $dir/ff_$c.yuv ]] && stat -c %s "$dir/ff_$c.yuv" || echo 0) / pictureBytes))
    ours=$(psnrOf "$dir/ours_clean.y4m" "$dir/ours_$c.y4m" y4m)
    theirs=$(psnrOf "$dir/ff_clean.yuv" "$dir/ff_$c.yuv" "$pixfmt")
    diff=$(awk -v a="$ours" -v b="$theirs" 'BEGIN {
      if (a == "inf" && b == "inf") print "="; else if (a == "inf") print "+inf";
      else if (b == "inf") print "-inf"; else if (a == "-" || b == "-") print "-";
      else printf "%+.2f", a - b }')
    printf '%-14s %-9s %7s %7s %7s %9s %9s %9s\n' "$(systemLabel "$system")" "$c" "$frames" \
      "$oursSlots" "$ffSlots" "$ours" "$theirs" "$diff"
  done
done

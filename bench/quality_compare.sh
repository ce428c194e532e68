#!/usr/bin/env bash
# Picture quality and encode speed at 25 Mbit/s, KeloDV beside ffmpeg's own DV
# encoder, in one run.
#
# Clips: natural photographs (scripts/install-bench-deps.sh installs them)
# panned across 720x576 4:2:0 625/50 and 720x480 4:1:1 525/60 frames, in two
# groups: "photo" scaled to cover 1.25x the frame (mostly smooth) and
# "native" at the photograph's own resolution (textured ones), a third
# group "small": photographs scaled to a third or a half of the frame and
# tiled three by three, where ffmpeg's encoder sits near 43 dB PSNR-Y, the
# level at which the encoders differ most (the other photographs sit near
# the format's precision floor or at 33-40 dB), and
# synthetic clips from ffmpeg's lavfi sources (bars, testsrc2, mandelbrot,
# noise and a mix of the four). Each clip is encoded by `kelodv encode` in
# every --quality mode (the default mode only, where the tool has no such
# option) and by ffmpeg's dvvideo encoder; ffmpeg decodes every result, and
# its psnr and ssim filters compare it with the source. Encode ms/frame is
# on one thread (--threads 1, -threads 1), start-up excluded: the median of
# the whole clip's runs minus the median of one-frame runs, per extra frame.
# "ff errs" counts the error lines ffmpeg printed decoding the stream.
#
# usage: bench/quality_compare.sh [--quick] [--kelodv PATH] [--repeats N] [--keep]
set -euo pipefail
source "$(dirname "$0")/compare_common.sh"
parseCommonOptions "$@"
requirePhotos

if ((quick)); then
  # noise too: the content where the weighting of chroma trades the most
  frames=25 photosPerSystem=2 nativePerSystem=2 smallPerSystem=2 synthetic="testsrc2 mix noise"
else
  frames=75 photosPerSystem=6 nativePerSystem=3 smallPerSystem=4
  synthetic="bars testsrc2 mandelbrot noise mix"
fi
read -r -a modes <<<"$(qualityModes)"
((${#modes[@]})) || modes=(default)
encoders=("${modes[@]}" ffmpeg)
mapfile -t photos < <(listPhotos)
mapfile -t native < <(listNativePhotos)
# Photograph and scale of each small clip, in the order taken (the quick run
# takes the first two of each system): ffmpeg's PSNR-Y is 40-45 dB on these.
small625=(Dune:0.5 YellowFlower:0.35 RainDrops:0.35 GreenMeadow:0.35)
small525=(RainDrops:0.35 GreenMeadow:0.35 Dune:0.5 YellowFlower:0.35)

# Encodes $clip with encoder $1 into $2 and prints its ms/frame.
encodeClip() {
  local enc=$1 out=$2 q=()
  if [[ $enc == ffmpeg ]]; then
    perFrameMs "$frames" "$clip" "$one" ffmpeg -v error -nostdin -y -i @IN@ -threads 1 \
      -c:v dvvideo -f dv "$out"
  else
    [[ $enc != default ]] && q=(--quality "$enc")
    perFrameMs "$frames" "$clip" "$one" "$kelodv" encode @IN@ -o "$out" --threads 1 -q "${q[@]}"
  fi
}

# PSNR y u v and SSIM of DV stream $1 decoded by ffmpeg against $clip, and
# the count of ffmpeg's error lines decoding it.
measure() {
  local log=$work/measure.log errs
  ffmpeg -v error -nostdin -i "$1" -f null - 2>"$work/errors.log" || true
  errs=$(grep -c . "$work/errors.log" || true)
  sed "s/^\[[^]]*\] //; s/^/$encName: /" "$work/errors.log" >>"$work/messages.txt"
  ffmpeg -v info -nostdin -i "$1" -i "$clip" \
    -lavfi "[1:v]split[r1][r2];[0:v][r1]psnr[m];[m][r2]ssim" -f null - 2>"$log"
  local p s
  p=$(grep -o 'PSNR y:[^ ]* u:[^ ]* v:[^ ]*' "$log" | tail -1 | sed 's/PSNR y://; s/ u:/ /; s/ v:/ /')
  s=$(grep -o 'SSIM .*All:[0-9.]*' "$log" | tail -1 | sed 's/.*All://')
  echo "$p $s $errs"
}

results=$work/results.txt   # clip group encoder y u v ssim ms errs
: >"$results"
: >"$work/messages.txt"

runClip() {
  local name=$1 group=$2
  one=$work/one.y4m
  y4mHead "$clip" 1 "$one"
  echo
  echo "### $name ($(systemLabel "$system"), $frames frames)"
  echo
  echo "| encoder | PSNR-Y | PSNR-U | PSNR-V | SSIM | encode ms/frame | time vs ffmpeg | ff errs |"
  echo "|---|---|---|---|---|---|---|---|"
  local enc ms m rows=() ffms=""
  for enc in "${encoders[@]}"; do
    ms=$(encodeClip "$enc" "$work/$enc.dv")
    encName=$enc
    m=$(measure "$work/$enc.dv")
    rows+=("$enc $m $ms")
    echo "$name $group $enc $m $ms" | awk '{ print $1, $2, $3, $4, $5, $6, $7, $9, $8 }' >>"$results"
    [[ $enc == ffmpeg ]] && ffms=$ms
  done
  local row
  for row in "${rows[@]}"; do
    echo "$row" | awk -v ff="$ffms" '{
      printf "| %s | %.2f | %.2f | %.2f | %.4f | %.2f | %s | %d |\n", $1, $2, $3, $4, $5, $7,
        (ff > 0 ? sprintf("%.2fx", $7 / ff) : "-"), $6 }'
  done
}

echo "## KeloDV vs ffmpeg dvvideo at 25 Mbit/s: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores"
echo
echo "Decoded by ffmpeg, compared with the source by its psnr and ssim filters;"
echo "encode on one thread, start-up excluded, median of $repeats runs."
for system in 625 525; do
  systemParams $system
  for ((i = 0; i < photosPerSystem && i < ${#photos[@]}; i++)); do
    # the two systems pan over different photographs where there are enough
    p=${photos[$(((i + (system == 525 ? photosPerSystem : 0)) % ${#photos[@]}))]}
    clip=$work/clip.y4m
    panScale=cover
    makePhotoClip "$clip" "$frames" "$p"
    runClip "$(basename "${p%.*}")-$system" photo
  done
  for ((i = 0; i < nativePerSystem && i < ${#native[@]}; i++)); do
    p=${native[$(((i * 2 + (system == 525 ? 1 : 0)) % ${#native[@]}))]}
    clip=$work/clip.y4m
    panScale=native
    makePhotoClip "$clip" "$frames" "$p"
    runClip "$(basename "${p%.*}")-native-$system" native
  done
  declare -n small=small$system
  for ((i = 0; i < smallPerSystem && i < ${#small[@]}; i++)); do
    p=$photoDir/${small[i]%:*}.jpg
    [[ -f $p ]] || continue
    clip=$work/clip.y4m
    panScale=tiled:${small[i]#*:}
    makePhotoClip "$clip" "$frames" "$p"
    runClip "${small[i]%:*}-small${small[i]#*:}-$system" small
  done
  unset -n small
  for kind in $synthetic; do
    clip=$work/clip.y4m
    makeSyntheticClip "$clip" "$frames" "$kind"
    runClip "$kind-$system" synthetic
  done
done

echo
echo "## Summary (mean over clips; dY = PSNR-Y minus ffmpeg's on the same clips)"
echo
echo "| clips | encoder | PSNR-Y | dY | PSNR-U | PSNR-V | SSIM | worst SSIM - ffmpeg | ms/frame | time vs ffmpeg |"
echo "|---|---|---|---|---|---|---|---|---|---|"
awk '
  { key = $2 SUBSEP $3; n[key]++; y[key] += $4; u[key] += $5; v[key] += $6; s[key] += $7
    ms[key] += $8; enc[$3] = 1; grp[$2] = 1; ssim[$1, $3] = $7; clipGroup[$1] = $2 }
  END {
    for (c in clipGroup) {
      g = clipGroup[c]
      for (e in enc) {
        d = ssim[c, e] - ssim[c, "ffmpeg"]
        if (!((g, e) in worst) || d < worst[g, e]) worst[g, e] = d
      }
    }
    split("photo native small synthetic", groups, " ")
    for (gi = 1; gi <= 4; gi++) {
      g = groups[gi]
      if (!(g in grp)) continue
      f = g SUBSEP "ffmpeg"
      fy = y[f] / n[f]; fms = ms[f] / n[f]
      m = split("classic fast best default ffmpeg", order, " ")
      for (oi = 1; oi <= m; oi++) {
        e = order[oi]; k = g SUBSEP e
        if (!(k in n)) continue
        printf "| %s | %s | %.2f | %+.2f | %.2f | %.2f | %.4f | %+.4f | %.2f | %.2fx |\n", g, e,
          y[k] / n[k], y[k] / n[k] - fy, u[k] / n[k], v[k] / n[k], s[k] / n[k], worst[g, e],
          ms[k] / n[k], (fms > 0 ? ms[k] / n[k] / fms : 0)
      }
    }
  }' "$results"

if [[ -s $work/messages.txt ]]; then
  echo
  echo "ffmpeg's error lines decoding the streams (encoder: message, clips):"
  echo
  sort "$work/messages.txt" | uniq -c | awk '{ n = $1; $1 = ""; printf "-%s (%d)\n", $0, n }'
fi

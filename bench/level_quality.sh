#!/usr/bin/env bash
# Encoded picture quality at every kernel level `kelodv --cpu` accepts, in one
# run: each level's stream of the same clip is decoded by ffmpeg (an
# independent decoder, so that the stream's validity is checked too) and
# compared with the source by its psnr filter. The accelerated encode input
# may round a coefficient differently from the reference, so the streams may
# differ; their quality should not (within 0.05 dB). Decoded pictures of one
# stream are the same at every level: kelodv decodes each level's stream at
# every level and the digests must agree.
#
# Clips: photographs panned across 625/50 4:2:0 and 525/60 4:1:1 frames, and
# ffmpeg's testsrc2 (scripts/install-bench-deps.sh installs the photographs).
#
# usage: bench/level_quality.sh [--quick] [--kelodv PATH] [--keep]
set -euo pipefail
source "$(dirname "$0")/compare_common.sh"
parseCommonOptions "$@"
requirePhotos

frames=$((quick ? 20 : 60))
mapfile -t levels < <(cpuLevels)
mapfile -t photos < <(listPhotos)
[[ -n $(qualityModes) ]] && modes="classic fast" || modes=default

# ffmpeg's luma and average PSNR of a DV stream ($1) against the source ($2).
psnrOf() {
  ffmpeg -v info -nostdin -i "$1" -i "$2" -lavfi "[0:v][1:v]psnr" -f null - 2>&1 |
    sed -n 's/.*PSNR y:\([0-9.inf]*\).*average:\([0-9.inf]*\).*/\1 \2/p' | tail -1
}

echo "## KeloDV encode quality per kernel level: $(date -u '+%Y-%m-%d %H:%M UTC'), $frames frames per clip"
echo
header="| clip | mode |"
rule="|---|---|"
for l in "${levels[@]}"; do
  header+=" $l Y / avg dB |"
  rule+="---|"
done
echo "$header spread dB | decodes agree |"
echo "$rule---|---|"
for system in 625 525; do
  systemParams $system
  for clip in photo testsrc2; do
    src=$work/src-$system-$clip.y4m
    if [[ $clip == photo ]]; then
      makePhotoClip "$src" "$frames" "${photos[$((system == 625 ? 0 : 1))]}"
    else
      makeSyntheticClip "$src" "$frames" testsrc2
    fi
    for mode in $modes; do
      row="| $(systemLabel $system) $clip | $mode |"
      lo="" hi="" agree=yes
      for l in "${levels[@]}"; do
        dv=$work/$system-$clip-$mode-$l.dv
        args=()
        [[ $mode == default ]] || args=(--quality "$mode")
        "$kelodv" --cpu "$l" encode "$src" -o "$dv" -q "${args[@]}"
        read -r y avg < <(psnrOf "$dv" "$src")
        row+=" $(printf '%.3f / %.3f' "$y" "$avg") |"
        lo=$(awk -v a="$avg" -v b="${lo:-$avg}" 'BEGIN { print (a < b ? a : b) }')
        hi=$(awk -v a="$avg" -v b="${hi:-$avg}" 'BEGIN { print (a > b ? a : b) }')
        # This level's stream decoded at every level: one digest.
        digests=$(for d in "${levels[@]}"; do
          "$kelodv" --cpu "$d" decode "$dv" --to uyvy -o - -q | md5sum
        done | sort -u | wc -l)
        ((digests == 1)) || agree=no
      done
      echo "$row $(awk -v a="$hi" -v b="$lo" 'BEGIN { printf "%.3f", a - b }') | $agree |"
    done
  done
done

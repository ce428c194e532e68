#!/usr/bin/env bash
# Decode and encode speed of the kelodv tool beside ffmpeg, in one run, on
# streams of natural photographs panned across 625/50 4:2:0 and 525/60 4:1:1
# frames (scripts/install-bench-deps.sh installs the photographs and GNU time).
#
# Per frame on one thread (--threads 1, ffmpeg -threads 1 -filter_threads 1),
# start-up excluded: a whole-stream run minus a one-frame run, per extra
# frame; the median over rounds, each of which times ffmpeg and every kernel
# level in turn. Paths:
#   decode 2-byte    kelodv --to null (decodes to 2-byte pixels, writes nothing)
#                    vs ffmpeg's native planar decode to -f null
#   decode BGRA      kelodv --to bgra (full range) vs ffmpeg -pix_fmt bgra,
#                    both writing the raw pixels to a pipe that discards them
#                    (files of a thousand frames would time the disk)
#   decode BGRA video  the same at video levels (--range video)
#   encode classic   kelodv encode --quality classic (the default, where the tool
#   encode default   has no --quality) vs ffmpeg's dvvideo encoder
#   encode best      kelodv encode --quality best, the same peer
# at every kernel level `kelodv --cpu` accepts; then thread scaling of the
# native level (1..8 and all cores; decode 2-byte, decode BGRA, encode
# default) and peak memory (GNU time's maximum resident set) at 15 threads,
# ffmpeg alongside.
#   --threads-only   only the thread scaling and memory part
#   --pin CORES      run every thread-scaling command under taskset -c CORES
#                    (a fixed core set, on a machine that others share)
# Time ratios are ours / ffmpeg's: below 1 KeloDV is faster.
#
# usage: bench/speed_compare.sh [--quick] [--threads-only] [--pin CORES] [--kelodv PATH]
#                               [--repeats N] [--keep]
set -euo pipefail
source "$(dirname "$0")/compare_common.sh"
threadsOnly=0 pin=()
common=()
while (($#)); do
  case $1 in
    --threads-only) threadsOnly=1 ;;
    --pin) pin=(taskset -c "$2"); shift ;;
    *) common+=("$1") ;;
  esac
  shift
done
parseCommonOptions "${common[@]}"
requirePhotos

if ((quick)); then
  frames=50 photosPerStream=2 decodeRepeat=4 threadRepeat=4 threadCounts="1 4 8"
else
  frames=120 photosPerStream=4 decodeRepeat=8 threadRepeat=2 threadCounts="1 2 4 8 15"
fi
memThreads=15
mapfile -t levels < <(cpuLevels)
mapfile -t photos < <(listPhotos)
if [[ -n $(qualityModes) ]]; then
  classicArgs=(--quality classic)
else
  classicArgs=()
fi
ff=(ffmpeg -v error -nostdin -y)
pinNow=()

# Inputs of a system: the photo stream as Y4M, its first frame, our DV
# stream of it repeated $decodeRepeat times (decoding is fast: it needs more
# frames to stand clear of start-up noise) and its first frame.
makeStreams() {
  local sel=() i
  for ((i = 0; i < photosPerStream; i++)); do
    sel+=("${photos[$(((i + (system == 525 ? photosPerStream : 0)) % ${#photos[@]}))]}")
  done
  makePhotoClip "$work/src-$system.y4m" "$frames" "${sel[@]}"
  y4mHead "$work/src-$system.y4m" 1 "$work/src1-$system.y4m"
  "$kelodv" encode "$work/src-$system.y4m" -o "$work/one-$system.dv" -q
  for ((r = 0; r < decodeRepeat; r++)); do cat "$work/one-$system.dv"; done >"$work/in-$system.dv"
  head -c "$frameBytes" "$work/in-$system.dv" >"$work/in1-$system.dv"
  rm "$work/one-$system.dv"
}

# ms/frame of one path ($1) at kernel level $2 (ffmpeg for the peer), on
# $threads threads.
pathMs() {
  local path=$1 level=$2 y4m=$work/src-$system.y4m y4m1=$work/src1-$system.y4m
  local dv=${longDv:-$work/in-$system.dv} dv1=$work/in1-$system.dv n=$frames
  local k=("${pinNow[@]}" "$kelodv" --cpu "$level") f=("${pinNow[@]}" "${ff[@]}")
  [[ -z ${longY4m:-} ]] || y4m=$longY4m n=$((frames * decodeRepeat))
  [[ $path == enc* ]] || n=${longDvFrames:-$((frames * decodeRepeat))}
  case $path:$level in
    dec2:ffmpeg) perFrameMs $n "$dv" "$dv1" "${f[@]}" -threads "$threads" -i @IN@ -f null - ;;
    dec2:*) perFrameMs $n "$dv" "$dv1" "${k[@]}" decode @IN@ --to null -o - -q --threads "$threads" ;;
    bgra:ffmpeg | bgrv:ffmpeg)
      perFrameMs $n "$dv" "$dv1" toSink "${f[@]}" -threads "$threads" -filter_threads "$threads" \
        -i @IN@ -pix_fmt bgra -f rawvideo -
      ;;
    bgra:*)
      perFrameMs $n "$dv" "$dv1" toSink "${k[@]}" decode @IN@ --to bgra -o - -q --threads "$threads"
      ;;
    bgrv:*)
      perFrameMs $n "$dv" "$dv1" toSink "${k[@]}" decode @IN@ --to bgra --range video -o - -q \
        --threads "$threads"
      ;;
    encc:ffmpeg | encd:ffmpeg | encb:ffmpeg)
      perFrameMs $n "$y4m" "$y4m1" "${f[@]}" -i @IN@ -threads "$threads" -c:v dvvideo -f dv \
        "$work/out.dv"
      ;;
    encc:*)
      perFrameMs $n "$y4m" "$y4m1" "${k[@]}" encode @IN@ -o "$work/out.dv" -q --threads "$threads" \
        "${classicArgs[@]}"
      ;;
    encd:*) perFrameMs $n "$y4m" "$y4m1" "${k[@]}" encode @IN@ -o "$work/out.dv" -q --threads "$threads" ;;
    encb:*)
      perFrameMs $n "$y4m" "$y4m1" "${k[@]}" encode @IN@ -o "$work/out.dv" -q --threads "$threads" \
        --quality best
      ;;
  esac
  rm -f "$work/out.raw" "$work/out.dv"
}

# "candidate ms" lines for one path: each kernel level given (ffmpeg for the
# peer) timed in turn within every round, so that a change of the machine's
# load falls on all of them alike; medians over $repeats rounds.
rowMs() {
  local path=$1 rounds=$repeats r c
  shift
  local -A samples=()
  repeats=1
  for ((r = 0; r < rounds; r++)); do
    for c in "$@"; do samples[$c]+="$(pathMs "$path" "$c") "; done
  done
  repeats=$rounds
  for c in "$@"; do
    echo "$c $(tr ' ' '\n' <<<"${samples[$c]}" | grep . | median | awk '{ printf "%.3f", $1 }')"
  done
}

pathName() {
  case $1 in
    dec2) echo "decode 2-byte / ffmpeg native" ;;
    bgra) echo "decode BGRA full range / ffmpeg bgra" ;;
    bgrv) echo "decode BGRA video range / ffmpeg bgra" ;;
    encc) echo "encode classic / ffmpeg" ;;
    encd) echo "encode default / ffmpeg" ;;
    encb) echo "encode best / ffmpeg" ;;
  esac
}

paths="dec2 bgra bgrv encc encd encb"
[[ -n $(qualityModes) ]] || paths="dec2 bgra bgrv encd"

echo "## KeloDV vs ffmpeg speed: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')"
echo
echo "One thread, ms/frame, start-up excluded, median of $repeats rounds (each round times ffmpeg"
echo "and every level in turn); ratio = ours / ffmpeg."
((threadsOnly)) && echo "(single-thread part left out: --threads-only)"
for system in 625 525; do
  ((!threadsOnly)) || continue
  systemParams $system
  makeStreams
  threads=1
  echo
  echo "### $(systemLabel $system) photo stream, one thread: $frames frames encoded, $((frames * decodeRepeat)) decoded"
  echo
  header="| path | ffmpeg ms |"
  rule="|---|---|"
  for l in "${levels[@]}"; do
    header+=" $l ms | $l ratio |"
    rule+="---|---|"
  done
  echo "$header"
  echo "$rule"
  for p in $paths; do
    declare -A got=()
    while read -r c ms; do got[$c]=$ms; done < <(rowMs $p ffmpeg "${levels[@]}")
    ffms=${got[ffmpeg]}
    row="| $(pathName $p) | $ffms |"
    for l in "${levels[@]}"; do
      row+=" ${got[$l]} | $(ratio "${got[$l]}" "$ffms") |"
    done
    echo "$row"
    unset got
  done
done

# Thread scaling and memory on the 625/50 stream, the encoder's input
# repeated as the decoder's is and the decoder's repeated again, to give the
# many threads enough frames (at 8 threads a decoded frame takes a tenth of
# a millisecond).
system=625
systemParams $system
((!threadsOnly)) || makeStreams
longFrames=$((frames * decodeRepeat))
longDvFrames=$((longFrames * threadRepeat))
longDv=$work/long-$system.dv
for ((r = 0; r < threadRepeat; r++)); do cat "$work/in-$system.dv"; done >"$longDv"
longY4m=$work/long-$system.y4m
y4mRepeat "$work/src-$system.y4m" "$decodeRepeat" "$longY4m"

echo
echo "### Thread scaling, $(systemLabel $system), $longDvFrames frames decoded, $longFrames encoded, native kernels"
echo
echo "ms/frame of wall time; speed-up = one-thread time / this time; efficiency = speed-up / threads.${pin:+ Pinned: ${pin[*]}.}"
echo
echo "| path | threads | ours ms | speed-up | efficiency | ffmpeg ms | ffmpeg speed-up | ratio |"
echo "|---|---|---|---|---|---|---|---|"
pinNow=("${pin[@]}")
for p in dec2 bgra encd; do
  base="" ffbase=""
  for threads in $threadCounts; do
    declare -A got=()
    while read -r c v; do got[$c]=$v; done < <(rowMs $p native ffmpeg)
    ms=${got[native]} ffms=${got[ffmpeg]}
    unset got
    [[ -n $base ]] || base=$ms ffbase=$ffms
    awk -v p="$(pathName $p | sed 's| /.*||')" -v t=$threads -v ms="$ms" -v b="$base" -v f="$ffms" -v fb="$ffbase" \
      'BEGIN { printf "| %s | %d | %.3f | %.2f | %.2f | %.3f | %.2f | %.2f |\n", p, t, ms, b / ms,
        b / ms / t, f, fb / f, ms / f }'
  done
done

echo
echo "### Peak memory at $memThreads threads, $(systemLabel $system), $longDvFrames frames decoded, $longFrames encoded"
echo
if [[ -x /usr/bin/time ]]; then
  # Peak resident set of the command (a leading toSink: its output piped away).
  maxRssMb() {
    local ok=1
    if [[ $1 == toSink ]]; then
      shift
      /usr/bin/time -f '%M' -o "$work/rss" "$@" 2>/dev/null | wc -c >"$work/sink" || ok=0
    else
      /usr/bin/time -f '%M' -o "$work/rss" "$@" >/dev/null 2>&1 || ok=0
    fi
    ((ok)) || { echo "-"; return; }
    awk '{ printf "%.1f", $1 / 1024 }' "$work/rss"
    rm -f "$work/out.raw" "$work/out.dv"
  }
  t=$memThreads
  echo "| path | ours MB | ffmpeg MB | ratio |"
  echo "|---|---|---|---|"
  a=$(maxRssMb "$kelodv" decode "$longDv" --to null -o - -q --threads $t)
  b=$(maxRssMb "${ff[@]}" -threads $t -i "$longDv" -f null -)
  echo "| decode 2-byte | $a | $b | $(ratio "$a" "$b") |"
  a=$(maxRssMb toSink "$kelodv" decode "$longDv" --to bgra -o - -q --threads $t)
  b=$(maxRssMb toSink "${ff[@]}" -threads $t -filter_threads $t -i "$longDv" -pix_fmt bgra -f rawvideo -)
  echo "| decode BGRA | $a | $b | $(ratio "$a" "$b") |"
  a=$(maxRssMb "$kelodv" encode "$longY4m" -o "$work/out.dv" -q --threads $t)
  b=$(maxRssMb "${ff[@]}" -i "$longY4m" -threads $t -c:v dvvideo -f dv "$work/out.dv")
  echo "| encode default | $a | $b | $(ratio "$a" "$b") |"
else
  echo "(no /usr/bin/time: run scripts/install-bench-deps.sh)"
fi

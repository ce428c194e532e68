#!/usr/bin/env bash
# What the machine itself allows several copies of one load at once: each
# load run alone, then as N concurrent copies (separate processes, nothing
# shared but the machine), for N in the thread counts. The per-copy
# slowdown (median copy time / the copy alone) is frequency, shared caches
# and memory; its inverse is the best efficiency N threads could reach on
# that load. Loads:
#   compute      dependent integer arithmetic in registers (clocks only)
#   write        ordinary stores of one 2-byte 625/50 picture (829,440
#                bytes) per frame into one buffer, as fast as it goes
#   write-window the same cycling over 18 buffers (15 MB: the pipeline's
#                window of jobs at 8 threads), out of the core's own caches
#   write-memory the same over 64 buffers (53 MB, more than the shared cache)
#   decode       kelodv decode --to null --threads 1 (native kernels)
#   ffmpeg       ffmpeg -threads 1 decode to -f null, the peer
# and, beside them, one process of N threads on the same frames (slowdown =
# N x its time / one thread's, whose inverse is the efficiency):
#   decode-threads   kelodv decode --to null --threads N
#   ffmpeg-threads   ffmpeg -threads N
# The decoders read a 625/50 4:2:0 photo stream of 1920 frames (960 with
# --quick); their start-up (a one-frame run, median of 5) is taken off.
#   --pin        copy i runs on core i (taskset), else the scheduler places them
#   --cpu        CPU time (perf stat task-clock) instead of wall time: on a
#                machine others load, the cost of the work itself
#   --counts "1 2 4 8 15"   the numbers of copies
#   --loads LIST  some of the loads above, in this order by default
#
# usage: bench/machine_bound.sh [--quick] [--pin] [--counts LIST] [--loads LIST]
#                               [--kelodv PATH] [--repeats N] [--keep]
set -euo pipefail
source "$(dirname "$0")/compare_common.sh"
pinCopies=0 cpuTime=0 counts="1 2 4 8 15" loads="compute write write-window write-memory decode ffmpeg decode-threads ffmpeg-threads"
common=()
while (($#)); do
  case $1 in
    --pin) pinCopies=1 ;;
    --cpu) cpuTime=1 ;;
    --counts) counts=$2; shift ;;
    --loads) loads=$2; shift ;;
    *) common+=("$1") ;;
  esac
  shift
done
parseCommonOptions "${common[@]}"
requirePhotos
load=$(dirname "$kelodv")/../../bench/machine_load
[[ -x $load ]] || { echo "no machine_load beside $kelodv: build the release preset with benchmarks" >&2; exit 2; }
((!cpuTime)) || perf stat -e task-clock true >/dev/null 2>&1 || { echo "--cpu needs perf" >&2; exit 2; }

system=625
systemParams $system
if ((quick)); then frames=60 streamRepeat=16; else frames=120 streamRepeat=16; fi
mapfile -t photos < <(listPhotos)
makePhotoClip "$work/src.y4m" "$frames" "${photos[0]}" "${photos[1 % ${#photos[@]}]}"
"$kelodv" encode "$work/src.y4m" -o "$work/one.dv" -q
for ((r = 0; r < streamRepeat; r++)); do cat "$work/one.dv"; done >"$work/in.dv"
head -c "$frameBytes" "$work/in.dv" >"$work/in1.dv"
decodedFrames=$((frames * streamRepeat))
pictureBytes=829440

# The command of one copy of a load (@IN@ the input, @N@ the threads), after
# the key of its start-up.
loadCommand() {
  case $1 in
    compute) echo "none $load compute 400000000" ;;
    write) echo "none $load write $pictureBytes 20000 1" ;;
    write-window) echo "none $load write $pictureBytes 20000 18" ;;
    write-memory) echo "none $load write $pictureBytes 20000 64" ;;
    decode*) echo "kelodv $kelodv decode @IN@ --to null -q --threads @N@" ;;
    ffmpeg*) echo "ffmpeg ffmpeg -v error -nostdin -threads @N@ -i @IN@ -f null -" ;;
  esac
}
declare -A startNs=()
# Wall (or CPU) time in ns of the command after the start-up key, less that
# start-up.
timed() {
  local key=$1 t0 t1 ns
  shift
  if ((cpuTime)); then
    ns=$(perf stat -x, -e task-clock "$@" 2>&1 >/dev/null | awk -F, '/task-clock/ { printf "%.0f", $1 * 1e6 }')
  else
    t0=$(nowNs)
    "$@" >/dev/null 2>&1
    t1=$(nowNs)
    ns=$((t1 - t0))
  fi
  echo $((ns - ${startNs[$key]:-0}))
}
for tool in kelodv ffmpeg; do
  read -ra cmd <<<"$(loadCommand ${tool/kelodv/decode})"
  cmd=("${cmd[@]//@IN@/$work/in1.dv}")
  startNs[$tool]=$(for r in 1 2 3 4 5; do timed "${cmd[@]//@N@/1}"; done | median)
done

# Runs $2 copies of load $1 at once (one copy of $2 threads for the
# *-threads loads); prints each copy's ns (N x the time), one a line.
copies() {
  local name=$1 n=$2 i cmd
  read -ra cmd <<<"$(loadCommand "$name")"
  cmd=("${cmd[@]//@IN@/$work/in.dv}")
  if [[ $name == *-threads ]]; then
    cmd=("${cmd[@]//@N@/$n}")
    if ((cpuTime)); then
      timed "${cmd[@]}"  # all threads' time already
    else
      echo $(($(timed "${cmd[@]}") * n))
    fi
    return
  fi
  cmd=("${cmd[@]//@N@/1}")
  for ((i = 0; i < n; i++)); do
    if ((pinCopies)); then
      (timed "${cmd[0]}" taskset -c $((i % $(nproc))) "${cmd[@]:1}" 2>/dev/null >"$work/t$i") &
    else
      (timed "${cmd[@]}" 2>/dev/null >"$work/t$i") &
    fi
  done
  wait
  for ((i = 0; i < n; i++)); do cat "$work/t$i"; done
}

echo "## Machine bound: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "Per-copy slowdown = median copy $( ((cpuTime)) && echo "CPU time" || echo time) of N concurrent copies / the copy alone (medians of"
echo "$repeats interleaved rounds; each round runs every load and count in turn); bound = 1 / slowdown,"
echo "the efficiency N threads could at best reach on that load. Decoders: $decodedFrames frames, 625/50 4:2:0."
((cpuTime)) && echo "CPU time (task-clock): what the work costs whatever else runs; wall time is what --cpu leaves out."
((pinCopies)) && echo "Copies pinned one per core."
echo
declare -A samples=()
for ((r = 0; r < repeats; r++)); do
  for name in $loads; do
    for n in $counts; do
      samples[$name:$n]+="$(copies "$name" "$n" | median) "
    done
  done
done
header="| load | alone ms |"
rule="|---|---|"
for n in $counts; do
  ((n == 1)) && continue
  header+=" $n copies: slowdown | bound |"
  rule+="---|---|"
done
echo "$header"
echo "$rule"
for name in $loads; do
  alone=""
  row="| $name |"
  for n in $counts; do
    m=$(tr ' ' '\n' <<<"${samples[$name:$n]}" | grep . | median)
    # A one-thread process is the copy alone.
    [[ $name != *-threads || -n $alone ]] || m=$(tr ' ' '\n' <<<"${samples[${name%-threads}:$n]:-$m}" | grep . | median)
    if [[ -z $alone ]]; then
      alone=$m
      row+=" $(awk -v a="$m" 'BEGIN { printf "%.1f", a / 1e6 }') |"
      continue
    fi
    row+=" $(awk -v a="$alone" -v m="$m" 'BEGIN { printf "%.2f | %.2f", m / a, a / m }') |"
  done
  echo "$row"
done

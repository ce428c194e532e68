# Shared pieces of the comparison scripts (sourced, not run): options, the
# work folder, clip making and start-up-free per-frame timing.
#
# Options understood by every script that sources this:
#   --quick          fewer and shorter clips, fewer repeats (a minute or two)
#   --kelodv PATH    the tool to measure (default build/release/tools/kelodv/kelodv)
#   --repeats N      timing repeats; medians are reported
#   --keep           leave the work folder in place and print its path

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
kelodv=$root/build/release/tools/kelodv/kelodv
quick=0
repeats=""
keep=0
photoDir=${PHOTO_DIR:-/usr/share/backgrounds/mate/nature}
# Photographs with fine texture (blinds, sand, hide), panned at their own
# resolution: the downscaled set above is mostly smooth and sits near the
# format's precision floor, where encoders barely differ.
nativePhotoDir=${NATIVE_PHOTO_DIR:-/usr/share/backgrounds/mate}
nativePhotos=(nature/Blinds.jpg abstract/Elephants_5640x3172.jpg nature/Dune.jpg
  abstract/Elephants.jpg nature/Storm.jpg nature/RainDrops.jpg)
panScale=cover

parseCommonOptions() {
  while (($#)); do
    case $1 in
      --quick) quick=1 ;;
      --kelodv) kelodv=$2; shift ;;
      --repeats) repeats=$2; shift ;;
      --keep) keep=1 ;;
      -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
      *) echo "$(basename "$0"): unknown option $1" >&2; exit 2 ;;
    esac
    shift
  done
  [[ -n $repeats ]] || repeats=$((quick ? 3 : 5))
  [[ -x $kelodv ]] || { echo "no kelodv at $kelodv: build it or pass --kelodv" >&2; exit 2; }
  command -v ffmpeg >/dev/null || { echo "ffmpeg is not installed: nothing to compare" >&2; exit 2; }
  work=$(mktemp -d "${TMPDIR:-/tmp}/kelodv-compare.XXXXXX")
  if ((keep)); then
    echo "work folder: $work" >&2
  else
    trap 'rm -rf "$work"' EXIT
  fi
}

# Picture geometry of a system: sets size, rate and pixfmt (the stream's own
# chroma layout, which both encoders take without resampling).
systemParams() {
  case $1 in
    625) size=720x576 rate=25 pixfmt=yuv420p frameBytes=144000 ;;
    525) size=720x480 rate=30000/1001 pixfmt=yuv411p frameBytes=120000 ;;
  esac
  width=${size%x*} height=${size#*x}
}

systemLabel() { [[ $1 == 625 ]] && echo "625/50 4:2:0" || echo "525/60 4:1:1"; }

# The photographs the clips pan over, in a stable order.
listPhotos() {
  ls "$photoDir"/*.jpg "$photoDir"/*.png 2>/dev/null | sort
}

requirePhotos() {
  if [[ -z $(listPhotos) ]]; then
    echo "no photographs in $photoDir: run scripts/install-bench-deps.sh (or set PHOTO_DIR)" >&2
    exit 2
  fi
}

# The native photographs that exist, in the order above.
listNativePhotos() {
  local p
  for p in "${nativePhotos[@]}"; do
    [[ -f $nativePhotoDir/$p ]] && echo "$nativePhotoDir/$p"
  done
  return 0
}

# One photograph panned diagonally across the frame, either scaled to cover
# 1.25 times it (panScale=cover; smaller scales keep more of the photograph's
# detail per pixel), a 1:1 window moving over the whole photograph
# (panScale=native), or scaled to cover K times the frame (K below 1) and
# tiled three by three (panScale=tiled:K), which packs the photograph's
# detail closer than any of the photographs holds it: the filter chain for
# input label $1, $2 frames, output label $3.
panFilter() {
  local in=$1 frames=$2 out=$3 last=$(($2 > 1 ? $2 - 1 : 1)) scale=""
  [[ $panScale == cover ]] &&
    scale="scale=$((width * 5 / 4)):$((height * 5 / 4)):force_original_aspect_ratio=increase:flags=lanczos,"
  if [[ $panScale == tiled:* ]]; then
    local k=${panScale#tiled:}
    scale="scale=$(awk -v a="$width" -v k="$k" 'BEGIN { printf "%d", a * k / 2 * 2 }'):"
    scale+="$(awk -v a="$height" -v k="$k" 'BEGIN { printf "%d", a * k / 2 * 2 }')"
    scale+=":force_original_aspect_ratio=increase:flags=lanczos,split=3[$out-a][$out-b][$out-c];"
    scale+="[$out-a][$out-b][$out-c]hstack=3,split=3[$out-d][$out-e][$out-f];"
    scale+="[$out-d][$out-e][$out-f]vstack=3,"
  fi
  echo "[$in]${scale}crop=$width:$height:x='(iw-ow)*n/$last':y='(ih-oh)*n/$last',setsar=1,fps=$rate[$out]"
}

# Y4M clip of $frames frames panning over the photographs given after the
# output name, frames split evenly between them (system params must be set).
makePhotoClip() {
  local out=$1 frames=$2
  shift 2
  local count=$# each=$((frames / $#)) inputs=() graph="" labels="" i=0 p
  for p in "$@"; do
    local n=$each
    ((i == count - 1)) && n=$((frames - each * (count - 1)))
    inputs+=(-loop 1 -framerate "$rate" -i "$p")
    graph+="$(panFilter "$i:v" "$n" "p$i"),[p$i]trim=end_frame=$n,setpts=PTS-STARTPTS[q$i];"
    labels+="[q$i]"
    i=$((i + 1))
  done
  graph+="${labels}concat=n=$count:v=1:a=0,format=$pixfmt[v]"
  ffmpeg -v error -nostdin -y "${inputs[@]}" -filter_complex "$graph" -map '[v]' \
    -frames:v "$frames" -f yuv4mpegpipe "$out"
}

# Synthetic clip from ffmpeg's lavfi sources: bars, testsrc2, mandelbrot,
# noise, or mix (the four as quadrants, each in motion).
syntheticSource() {
  local kind=$1 s=${2:-$size}
  case $kind in
    bars) echo "smptebars=size=$s:rate=$rate" ;;
    testsrc2) echo "testsrc2=size=$s:rate=$rate" ;;
    mandelbrot) echo "mandelbrot=size=$s:rate=$rate:start_scale=2:end_scale=0.02" ;;
    noise) echo "color=c=0x808080:size=$s:rate=$rate,noise=alls=40:allf=t+u" ;;
  esac
}

makeSyntheticClip() {
  local out=$1 frames=$2 kind=$3 src
  if [[ $kind == mix ]]; then
    local half=$((width / 2))x$((height / 2)) graph="" k i=0
    for k in bars testsrc2 mandelbrot noise; do
      graph+="$(syntheticSource $k $half)"
      # the bars scroll sideways so that nothing in the mix stands still
      [[ $k == bars ]] && graph+=",scroll=h=0.004"
      graph+="[s$i];"
      i=$((i + 1))
    done
    graph+="[s0][s1][s2][s3]xstack=inputs=4:layout=0_0|w0_0|0_h0|w0_h0,format=$pixfmt[v]"
    ffmpeg -v error -nostdin -y -filter_complex "$graph" -map '[v]' -frames:v "$frames" \
      -f yuv4mpegpipe "$out"
  else
    src=$(syntheticSource "$kind")
    [[ $kind == bars ]] && src+=",scroll=h=0.004"
    ffmpeg -v error -nostdin -y -f lavfi -i "$src,format=$pixfmt" -frames:v "$frames" \
      -f yuv4mpegpipe "$out"
  fi
}

# The first $2 frames of Y4M file $1, written to $3.
y4mHead() {
  local header frameSize
  header=$(head -n 1 "$1")
  local pixels=$((width * height))
  case $pixfmt in
    yuv420p | yuv411p) frameSize=$((pixels + pixels / 2)) ;;
  esac
  head -c $((${#header} + 1 + $2 * (6 + frameSize))) "$1" >"$3"
}

# Y4M file $1 repeated $2 times, into $3.
y4mRepeat() {
  local header
  header=$(head -n 1 "$1")
  { cat "$1"; for ((r = 1; r < $2; r++)); do tail -c +$((${#header} + 2)) "$1"; done; } >"$3"
}

# Runs the command with its standard output counted into the work folder.
toSink() { "$@" | wc -c >"$work/sink"; }

nowNs() { date +%s%N; }

median() { sort -n | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Median wall time in nanoseconds of $repeats runs of the command.
medianNs() {
  local r t0 t1
  for ((r = 0; r < repeats; r++)); do
    t0=$(nowNs)
    "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
    t1=$(nowNs)
    echo $((t1 - t0))
  done | median
}

# Milliseconds per frame without process start-up: the median time of a run
# over the long input minus that of the one-frame input, per extra frame.
# The long runs come last, so what they write is left for the caller.
# usage: perFrameMs FRAMES LONG_INPUT SHORT_INPUT command... (the word @IN@ in
# the command is replaced by the input)
perFrameMs() {
  local frames=$1 long=$2 short=$3
  shift 3
  local tl ts
  ts=$(medianNs "${@//@IN@/$short}") || return 1
  tl=$(medianNs "${@//@IN@/$long}") || return 1
  awk -v a="$tl" -v b="$ts" -v n=$((frames - 1)) 'BEGIN { printf "%.3f", (a - b) / n / 1e6 }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0 && a != "") printf "%.2f", a / b; else printf "-" }'; }

# The --quality modes the tool offers (empty when it has no such option).
qualityModes() {
  if "$kelodv" help encode 2>&1 | grep -q -- '--quality'; then
    echo classic fast best
  fi
}

# The kernel levels `kelodv --cpu` accepts, in tier order.
cpuLevels() {
  local l
  for l in reference sse2 avx2 avx512 native; do
    "$kelodv" --cpu "$l" kernels >/dev/null 2>&1 && echo "$l"
  done
}

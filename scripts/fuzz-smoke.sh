#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, fuzz preset) and runs each one for a
# short, bounded time over its committed seed corpus. Fails on any crash,
# leak, sanitizer report or timeout. FUZZ_BUILD_DIR overrides the build
# directory, FUZZ_SECONDS the time per target (the decoder targets take 30 s
# by default, the tool's reader targets 20 s, so that the whole run stays
# well under five minutes on two cores).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${FUZZ_BUILD_DIR:-build/fuzz}
seconds_for() {
  case "$1" in
    dv_reader_fuzzer | y4m_reader_fuzzer | png_reader_fuzzer | frame_aux_fuzzer | wav_reader_fuzzer | \
      api_decoder_fuzzer) echo "${FUZZ_SECONDS:-20}" ;;
    *) echo "${FUZZ_SECONDS:-30}" ;;
  esac
}
# Inputs of the whole-frame targets hold a frame after their few select
# bytes, two channels' worth for a 50 Mbit/s one.
max_len_for() {
  case "$1" in
    decode_frame_fuzzer | decode_damage_fuzzer | api_decoder_fuzzer) echo 288016 ;;
    *) echo 0 ;;
  esac
}

targets=()
for corpus in fuzz/corpus/*/; do targets+=("$(basename "$corpus")"); done
cmake --preset fuzz -B "$BUILD" >/dev/null
cmake --build "$BUILD" --target "${targets[@]}"

status=0
for corpus in fuzz/corpus/*/; do
  target=$(basename "$corpus")
  SECONDS_PER_TARGET=$(seconds_for "$target")
  MAX_LEN=$(max_len_for "$target")
  binary="$BUILD/fuzz/$target"
  if [ ! -x "$binary" ]; then
    echo "fuzz-smoke: no binary for corpus $target" >&2
    status=1
    continue
  fi
  # Work on a copy so that new inputs do not land in the committed corpus.
  work=$(mktemp -d)
  cp "$corpus"/* "$work"/
  echo "fuzz-smoke: $target for ${SECONDS_PER_TARGET}s"
  if ! "$binary" -max_total_time="$SECONDS_PER_TARGET" -max_len="$MAX_LEN" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$BUILD/$target-" "$work" 2>"$BUILD/$target.log"; then
    tail -n 60 "$BUILD/$target.log" >&2
    echo "fuzz-smoke: $target failed" >&2
    status=1
  else
    grep -E '^stat::number_of_executed_units|^#[0-9]+ *DONE' "$BUILD/$target.log" || true
  fi
  rm -rf "$work"
done
exit $status

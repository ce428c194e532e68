#!/usr/bin/env bash
# The x86 kernel files compiled for AVX2, BMI2 or AVX-512 must not define
# weak (inline, template) functions: the linker keeps one copy of each, and
# if it kept the one built for the wider instruction set, code that runs on
# any x86-64 would call it. Their own routines are strong symbols, run only
# after the kernel table has checked the processor. Nor may they initialise
# anything at start-up (a namespace-scope table built by a function): that
# code runs before any check, on every processor.
#
# usage: scripts/check-isa-objects.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
build=${1:-build/release}
mapfile -t objects < <(find "$build/src" -path '*kernels/x86/*' -name '*.o' |
  grep -E '_(avx2|avx512|avx512vbmi|bmi2)\.cpp\.o$' | sort)
if ((${#objects[@]} == 0)); then
  echo "no wide x86 kernel objects under $build/src (x86 kernels off?)"
  exit 0
fi
status=0
for o in "${objects[@]}"; do
  weak=$(nm -C --defined-only "$o" | awk '$2 == "W" { $1 = $2 = ""; print }')
  if [[ -n $weak ]]; then
    echo "$o defines weak functions another object may share:" >&2
    echo "$weak" >&2
    status=1
  fi
  if nm --defined-only "$o" | grep -q '_GLOBAL__sub_I'; then
    echo "$o initialises tables at start-up, with its wide instructions:" >&2
    nm -C --defined-only "$o" | grep '_GLOBAL__sub_I' >&2
    status=1
  fi
done
((status)) || echo "${#objects[@]} wide x86 kernel objects: no weak functions, no start-up code"
exit $status

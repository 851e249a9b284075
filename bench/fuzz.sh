#!/usr/bin/env bash
# Builds test_fuzz_media if needed and runs it at length with a private sound
# server: mutants of real media files previewed in the main window, each
# followed by a good file. Writes bench/results/fuzz.md.
# Usage: bench/fuzz.sh [COUNT [SEED]]   (default 3500 mutants in all, seed 1)
# QUIVANE_BENCH_BUILD picks the build folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUIVANE_BENCH_BUILD:-$root/build}
count=${1:-3500}
seed=${2:-1}

"$root/scripts/deps.sh" test
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUIVANE_BUILD_TESTS=ON -DQUIVANE_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target test_fuzz_media >/dev/null

# shellcheck source=../scripts/sound_session.sh
source "$root/scripts/sound_session.sh" quivane-fuzz
# The plugin scan done before the clock starts.
export GST_REGISTRY="$run/gst-registry.bin"
gst-inspect-1.0 >/dev/null 2>&1 || true
export QT_QPA_PLATFORM=offscreen
export LC_ALL=C.UTF-8
# All formats run in one test function, far longer than QtTest's 300 s default.
export QTEST_FUNCTION_TIMEOUT=$((24 * 3600 * 1000))

commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
if [ -n "$(git -C "$root" status --porcelain -- src 2>/dev/null)" ]; then commit="$commit with changes in src/"; fi
date=$(date -u '+%Y-%m-%d %H:%M UTC')
load=$(cut -d' ' -f1 /proc/loadavg)
start=$(date +%s)
status=0
QUIVANE_FUZZ_COUNT=$count QUIVANE_FUZZ_SEED=$seed "$build/tests/test_fuzz_media" >"$run/log" 2>&1 || status=$?
seconds=$(( $(date +%s) - start ))

results=$root/bench/results
mkdir -p "$results"
{
  echo "# Mutation fuzzing of real media files"
  echo
  echo "$date, commit $commit, load $load, $(nproc) CPUs. Seed $seed, $count mutants asked for"
  echo "(split evenly between the formats), $seconds s in all. Each mutant is previewed for 120 ms,"
  echo "stopped, then a good WAV must sound. A format stops at its first good file not heard."
  echo
  echo "| format | mutants | truncations | byte flips | size fields | decoder processes ended | longest stall (ms) | time (s) |"
  echo "| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: |"
  sed -n 's/.*fuzz: format=\([^ ]*\) mutants=\([0-9]*\) decoders-ended=\([0-9]*\) longest-stall-ms=\([0-9]*\) ms=\([0-9]*\)\(.*\)/\1 \2 \3 \4 \5 \6/p' "$run/log" |
    while read -r format mutants ended stall ms kinds; do
      kind() { echo " $kinds" | sed -n "s/.* $1=\([0-9]*\).*/\1/p" | grep . || echo 0; }
      echo "| $format | $mutants | $(kind truncation) | $(kind byte-flips) | $(kind size-field) | $ended | $stall | $((ms / 1000)) |"
    done
  echo
  echo "Mutants that ended their decoder process:"
  echo
  grep -o 'fuzz: ended its decoder: .*' "$run/log" | sed 's/^fuzz: ended its decoder: /- /' || echo "- none"
  echo
  echo "Faults (test exit status $status):"
  echo
  if grep -q '^FAIL!' "$run/log"; then
    # A failure's message runs from its FAIL! line to the Loc: line.
    sed -n '/^FAIL!/,/Loc:/p' "$run/log" | grep -v 'Loc:' | head -40 | sed 's/^/    /'
  else
    echo "- none"
  fi
} >"$results/fuzz.md"
echo "written: $results/fuzz.md ($seconds s)" >&2
exit "$status"

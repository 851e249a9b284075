#!/usr/bin/env bash
# Builds quivane_bench if needed and runs every measure with a private
# PulseAudio server, then the latency part again on a private PipeWire server
# (raw/latency-pipewire.json), then writes bench/results/results.md and
# bench/results/latency.png.
# Usage: bench/run.sh [PART...]   PART: latency overview burst listing copy share startup memory
# (default: all). QUIVANE_BENCH_BUILD picks the build folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# The same configuration as scripts/build.sh, so the same folder by default.
build=${QUIVANE_BENCH_BUILD:-$root/build}
parts=("$@")
if [ ${#parts[@]} -eq 0 ]; then parts=(latency overview burst listing copy share startup memory); fi

"$root/scripts/deps.sh" test
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUIVANE_BUILD_TESTS=ON -DQUIVANE_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target quivane_bench >/dev/null
bench=$build/bench/quivane_bench

# shellcheck source=session.sh
source "$root/bench/session.sh" quivane-bench

results=$root/bench/results
mkdir -p "$results"
# Earlier figures of the parts not run now are kept, with when and how they were had.
for part in latency latency-pipewire overview burst listing copy share startup memory busy-pulse busy-pipewire; do
  for kept in "$results/raw/$part.json" "$results/raw/$part.txt"; do
    if [ -f "$kept" ]; then cp "$kept" "$run/"; fi
  done
done
commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
if [ -n "$(git -C "$root" status --porcelain -- src 2>/dev/null)" ]; then commit="$commit with changes in src/"; fi
out=$run
# measure PART NAME: runs the part into $out/NAME.json, and NAME.txt.
measure() {
  local start
  echo "== $2 ($(pactl info | sed -n 's/^Server Name: //p'))" >&2
  # Others' work on this machine shows in the figures: keep the load with them.
  {
    echo "date=$(date -u '+%Y-%m-%d %H:%M UTC')"
    echo "commit=$commit"
    echo "load=$(cut -d' ' -f1 /proc/loadavg)"
  } >"$out/$2.txt"
  start=$(date +%s)
  "$bench" "$1" "$out/$2.json" 2> >(grep -v 'propagateSizeHints\|XDG_RUNTIME_DIR' >&2) || return 1
  echo "   $(( $(date +%s) - start )) s" >&2
}
failed=()
for part in "${parts[@]}"; do
  measure "$part" "$part" || failed+=("$part")
  if [ "$part" = latency ]; then
    # A server of its own, stopped when the subshell ends.
    (
      export QUIVANE_SOUND_SERVER=pipewire
      # shellcheck source=../scripts/sound_session.sh
      source "$root/scripts/sound_session.sh" quivane-bench-pipewire || exit 1
      measure latency latency-pipewire
    ) || failed+=(latency-pipewire)
  fi
done

{
  echo "nproc=$(nproc)"
  echo "cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
  echo "kernel=$(uname -r)"
} >"$run/machine.txt"
"$bench" report "$run" "$results"
mkdir -p "$results/raw"
cp "$run"/*.json "$run"/*.txt "$results/raw/"
rm -f "$results/raw/machine.txt"
echo "written: $results/results.md $results/latency.png" >&2
if [ ${#failed[@]} -gt 0 ]; then
  echo "these parts failed: ${failed[*]}" >&2
  exit 1
fi

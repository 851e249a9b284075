#!/usr/bin/env bash
# The busy-machine part: half a minute of previews and half a minute of loops
# while stress-ng keeps every core busy, on a private PulseAudio server and
# then on a private PipeWire one, through tests/test_busy_machine at the
# length asked here. Writes bench/results/raw/busy-KIND.txt: the figures
# (sounds broken off at the sink, underflows), with when and at what load.
# Usage: bench/busy.sh [SECONDS_PER_PART]   (default 30)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUIVANE_BENCH_BUILD:-$root/build}
seconds=${1:-30}
"$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target test_busy_machine >/dev/null
results=$root/bench/results/raw
mkdir -p "$results"
status=0
for kind in pulse pipewire; do
  (
    export QUIVANE_SOUND_SERVER=$kind
    # shellcheck source=../scripts/sound_session.sh
    source "$root/scripts/sound_session.sh" quivane-busy-$kind
    export QT_QPA_PLATFORM=offscreen QUIVANE_SOURCE_DIR=$root QUIVANE_BUSY_MS=$((seconds * 1000))
    load=$(cut -d' ' -f1 /proc/loadavg)
    set +e
    figures=$("$build/tests/test_busy_machine" 2>&1)
    result=$?
    set -e
    {
      echo "date=$(date -u '+%Y-%m-%d %H:%M UTC')"
      echo "commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)"
      echo "load=$load"
      echo "server=$(pactl info | sed -n 's/^Server Name: //p')"
      echo "$figures" | sed -n 's/.*every core busy: /figures=/p'
      echo "passed=$([ $result -eq 0 ] && echo yes || echo no)"
    } >"$results/busy-$kind.txt"
    cat "$results/busy-$kind.txt" >&2
    exit $result
  ) || status=1
done
exit "$status"

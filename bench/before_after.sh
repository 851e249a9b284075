#!/usr/bin/env bash
# The local figures of two builds of the program in one run, on one private
# sound server, parts taking turns (before, after, before, after...): the
# select-to-sound medians of the local disk (the latency part, which also
# drives the window through an X server) and the time inside the key event
# (the latency and burst parts). For a change that must leave them no worse.
# Usage: bench/before_after.sh BEFORE_BUILD [AFTER_BUILD [ROUNDS]]
#   BEFORE_BUILD, AFTER_BUILD: build folders holding bench/quivane_bench
#   (AFTER_BUILD: build/ by default); ROUNDS: turns of each part (default 2).
# Writes bench/results/before-after/{before,after}-PART-N.json and prints the
# medians side by side.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
before=$(cd "$1" && pwd)
after=$(cd "${2:-$root/build}" && pwd)
rounds=${3:-2}

# shellcheck source=../scripts/sound_session.sh
source "$root/scripts/sound_session.sh" quivane-bench-before-after
cache=${XDG_CACHE_HOME:-$HOME/.cache}/quivane-bench
mkdir -p "$cache"
export GST_REGISTRY="$cache/gst-registry.bin"
gst-inspect-1.0 >/dev/null 2>&1 || true
export QT_QPA_PLATFORM=offscreen
export LC_ALL=C.UTF-8

out=$root/bench/results/before-after
mkdir -p "$out"
{
  echo "date=$(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "before=$before"
  echo "after=$after (commit $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown))"
} >"$out/run.txt"
for round in $(seq 1 "$rounds"); do
  for part in latency burst; do
    for side in before after; do
      build=$before
      if [ "$side" = after ]; then build=$after; fi
      echo "== $part, $side, turn $round (load $(cut -d' ' -f1 /proc/loadavg))" >&2
      echo "load $side-$part-$round=$(cut -d' ' -f1 /proc/loadavg)" >>"$out/run.txt"
      "$build/bench/quivane_bench" "$part" "$out/$side-$part-$round.json" \
        2> >(grep -v 'propagateSizeHints\|XDG_RUNTIME_DIR' >&2)
    done
  done
done

python3 - "$out" "$rounds" <<'EOF'
import json, statistics, sys
out, rounds = sys.argv[1], int(sys.argv[2])
def load(side, part, n):
    with open(f"{out}/{side}-{part}-{n}.json") as f:
        return json.load(f)
def median(values):
    return statistics.median(values) if values else float('nan')
rows = []
for side in ("before", "after"):
    cells = {}
    for n in range(1, rounds + 1):
        latency = load(side, "latency", n)
        for fmt in latency["formats"]:
            for road in ("app", "x_server"):
                cells.setdefault((fmt["name"], road), []).extend(fmt[road]["values"])
        cells.setdefault(("key event", "latency"), []).append(latency["handler"]["median"])
        for burst in load(side, "burst", n)["bursts"]:
            cells.setdefault(("key event", "burst"), []).append(burst["handler"]["median"])
    rows.append(cells)
print(f"{'figure':<28} {'before':>10} {'after':>10}   ms, medians over {rounds} turn(s)")
for key in rows[0]:
    name = f"{key[0]} {'select-to-sound' if key[1] == 'app' else 'through X' if key[1] == 'x_server' else key[1]}"
    print(f"{name:<28} {median(rows[0][key]):>10.2f} {median(rows[1].get(key, [])):>10.2f}")
EOF

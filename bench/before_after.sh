#!/usr/bin/env bash
# Two builds of the program measured in one run, on one private sound
# server, parts taking turns (before, after, before, after...): by default
# the select-to-sound medians of the local disk (the latency part, which also
# drives the window through an X server), the time inside the key event (the
# latency and burst parts), and the network share part. For a change that
# must leave the local figures no worse.
# Usage: bench/before_after.sh BEFORE_BUILD [AFTER_BUILD [ROUNDS [PART...]]]
#   BEFORE_BUILD, AFTER_BUILD: build folders holding bench/quivane_bench
#   (AFTER_BUILD: build/ by default); ROUNDS: turns of each part (default 2);
#   PART: latency, burst, share (default all three).
# Writes bench/results/before-after/{before,after}-PART-N.json and
# summary.txt, the medians side by side.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
before=$(cd "$1" && pwd)
after=$(cd "${2:-$root/build}" && pwd)
rounds=${3:-2}
shift $(( $# < 3 ? $# : 3 ))
parts=("$@")
if [ ${#parts[@]} -eq 0 ]; then parts=(latency burst share); fi

# shellcheck source=session.sh
source "$root/bench/session.sh" quivane-bench-before-after

out=$root/bench/results/before-after
mkdir -p "$out"
{
  echo "date=$(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "before=$before"
  echo "after=$after (commit $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown))"
} >"$out/run.txt"
for round in $(seq 1 "$rounds"); do
  for part in "${parts[@]}"; do
    for side in before after; do
      build=$before
      if [ "$side" = after ]; then build=$after; fi
      echo "== $part, $side, turn $round (load $(cut -d' ' -f1 /proc/loadavg))" >&2
      echo "load $side-$part-$round=$(cut -d' ' -f1 /proc/loadavg)" >>"$out/run.txt"
      "$build/bench/quivane_bench" "$part" "$out/$side-$part-$round.json" \
        2> >(grep -v 'propagateSizeHints\|XDG_RUNTIME_DIR' >&2) || echo "   failed" >&2
    done
  done
done

python3 - "$out" "$rounds" "${parts[@]}" <<'EOF' | tee "$out/summary.txt"
import json, os, statistics, sys
out, rounds, parts = sys.argv[1], int(sys.argv[2]), sys.argv[3:]

def load(side, part, n):
    path = f"{out}/{side}-{part}-{n}.json"
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return json.load(f)

def median(values):
    return statistics.median(values) if values else float('nan')

def summary(side):
    cells = {}
    def add(key, values):
        cells.setdefault(key, []).extend(values)
    for n in range(1, rounds + 1):
        latency = load(side, "latency", n) if "latency" in parts else None
        if latency:
            for fmt in latency["formats"]:
                add(f"{fmt['name']} select-to-sound", fmt["app"]["values"])
                add(f"{fmt['name']} through X", fmt["x_server"]["values"])
            add("key event (latency part)", [latency["handler"]["median"]])
        burst = load(side, "burst", n) if "burst" in parts else None
        if burst:
            for each in burst["bursts"]:
                add("key event (burst part)", [each["handler"]["median"]])
        share = load(side, "share", n) if "share" in parts else None
        if share:
            for row in share["listing"]:
                for way in ("bare", "file_list", "dir_list"):
                    add(f"share {row['delay_ms']} ms, {row['files']} files, {way}", [row[way]["median"]])
            for row in share["sound"]:
                add(f"share {row['delay_ms']} ms, select-to-sound local", [row["local"]["median"]])
                add(f"share {row['delay_ms']} ms, select-to-sound on the share", [row["share"]["median"]])
                add(f"share {row['delay_ms']} ms, key event on the share", [row["share_key_event"]["median"]])
            for gesture in share["dead"]["gestures"]:
                add(f"dead share, {gesture['name']}: longest stall", [gesture["longest_stall_ms"]])
    return cells

before, after = summary("before"), summary("after")
print(f"{'figure':<62} {'before':>9} {'after':>9}   ms, medians over {rounds} turn(s)")
for key in list(before) + [k for k in after if k not in before]:
    print(f"{key:<62} {median(before.get(key, [])):>9.2f} {median(after.get(key, [])):>9.2f}")
EOF

#!/usr/bin/env bash
# Installs what building and running need and is missing, builds Quivane
# (without the tests and the benchmark, which need more) and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" run
"$root/scripts/build.sh" "$root/build" -DQUIVANE_BUILD_TESTS=OFF -DQUIVANE_BUILD_BENCH=OFF
exec "$root/build/quivane"

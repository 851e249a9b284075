#!/usr/bin/env bash
# Configures and builds into build/ (or $1); the arguments after it go to the
# configuration (-DQUIVANE_BUILD_TESTS=OFF...).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"

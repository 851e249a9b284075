#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite with a
# private sound server whose null sink the tests record.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh" "$root/build"

run=$(mktemp -d /tmp/quivane-test.XXXXXX)
cleanup() {
  if [ -f "$run/pulse/pid" ]; then kill "$(cat "$run/pulse/pid")" 2>/dev/null || true; fi
  rm -rf "$run"
}
trap cleanup EXIT

export PULSE_SERVER
PULSE_SERVER=$("$root/scripts/pulse.sh" "$run/pulse")
# One plugin registry for the whole run, so no test pays for a plugin scan.
export GST_REGISTRY="$run/gst-registry.bin"
gst-inspect-1.0 >/dev/null 2>&1 || true
export QT_QPA_PLATFORM=offscreen

cd "$root/build"
ctest --output-on-failure -j"$(nproc)" "$@"

#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite twice with a
# private sound server whose null sink the tests record: first as built
# normally (build/), then built with AddressSanitizer and UndefinedBehavior-
# Sanitizer (build-asan/, the "asan" preset), where any report fails the test.
# Arguments go to both ctest runs. Exits non-zero if either run fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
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
# One plugin registry for both runs, so no test pays for a plugin scan (which
# is slow under the sanitizers).
export GST_REGISTRY="$run/gst-registry.bin"
gst-inspect-1.0 >/dev/null 2>&1 || true
export QT_QPA_PLATFORM=offscreen

status=0
(cd "$root/build" && ctest --output-on-failure -j"$jobs" "$@") || status=1

# The preset's test environment carries the sanitizer options and the leak
# suppressions (tests/sanitizers/).
cd "$root"
cmake --preset asan >/dev/null
cmake --build --preset asan -j"$jobs"
ctest --preset asan -j"$jobs" "$@" || status=1
exit "$status"

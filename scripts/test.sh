#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite twice with a
# private sound server whose null sink the tests record: first as built
# normally (build/), then built with AddressSanitizer and UndefinedBehavior-
# Sanitizer (build-asan/, the "asan" preset), where any sanitizer report fails
# its test. Arguments go to both ctest runs. Exits non-zero if either fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
"$root/scripts/deps.sh"
"$root/scripts/build.sh" "$root/build"

# shellcheck source=../scripts/sound_session.sh
source "$root/scripts/sound_session.sh" quivane-test
# One plugin registry for both runs, so no test pays for a plugin scan (slow
# under the sanitizers).
export GST_REGISTRY="$run/gst-registry.bin"
gst-inspect-1.0 >/dev/null 2>&1 || true
export QT_QPA_PLATFORM=offscreen

status=0
(cd "$root/build" && ctest --output-on-failure --no-tests=error -j"$jobs" "$@") || status=1

cd "$root"
cmake --preset asan >/dev/null
cmake --build --preset asan -j"$jobs"
# Some tests run a copy of themselves as user nobody, whose sanitizer runtime
# must read the suppressions too: give it a copy it can reach.
mkdir -m 755 "$run/sanitizers"
install -m 644 "$root/tests/sanitizers/lsan.supp" "$run/sanitizers/"
chmod 711 "$run"
export QUIVANE_LSAN_SUPPRESSIONS="$run/sanitizers/lsan.supp"
# Half as many at once: each test starts decoder processes of its own, slow under the sanitizers.
ctest --preset asan-any-user -j"$(( (jobs + 1) / 2 ))" "$@" || status=1
exit "$status"

#!/usr/bin/env bash
# Installs what is missing, builds, and runs the tests with private sound
# servers whose null sinks the tests record:
#   1. the whole suite as built normally (build/), on PulseAudio;
#   2. the tests labelled "sound" (ctest -L sound) of the same build again, on
#      a PipeWire server of their own, which the player reaches through its
#      native stream (the recorders and pactl through pipewire-pulse);
#   3. the whole suite built with AddressSanitizer and UndefinedBehavior-
#      Sanitizer (build-asan/, the "asan" preset), on PulseAudio, where any
#      sanitizer report fails its test.
# Arguments go to every ctest run. Exits non-zero if any run fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
"$root/scripts/deps.sh" test
"$root/scripts/build.sh" "$root/build" -DQUIVANE_BUILD_TESTS=ON -DQUIVANE_BUILD_BENCH=ON

# shellcheck source=../scripts/sound_session.sh
source "$root/scripts/sound_session.sh" quivane-test
# One plugin registry for both runs, so no test pays for a plugin scan (slow
# under the sanitizers).
export GST_REGISTRY="$run/gst-registry.bin"
gst-inspect-1.0 >/dev/null 2>&1 || true
export QT_QPA_PLATFORM=offscreen

status=0
(cd "$root/build" && ctest --output-on-failure --no-tests=error -j"$jobs" "$@") || status=1

# In a subshell: its own run folder and server, stopped when it ends.
(
  export QUIVANE_SOUND_SERVER=pipewire
  # shellcheck source=../scripts/sound_session.sh
  source "$root/scripts/sound_session.sh" quivane-test-pipewire || exit 1
  # One PipeWire graph moves every stream of every test on one data thread:
  # eight test programs at once made it miss cycles, silent gaps that the
  # click tests hear as clicks (2 cuts in 64); four at once, none in 120.
  pipewireJobs=$(( jobs < 4 ? jobs : 4 ))
  # At the player's first cycle, 64 frames, the whole graph runs every 1.3 ms:
  # on a loaded machine the tests' recorders, through pipewire-pulse, then
  # lose a cycle now and then, a jump in what they hear that the player did
  # not make. The player is held at 256 frames here; the tests of its own
  # cycle (test_sound_server's, test_busy_machine) set it free again.
  export QUIVANE_PIPEWIRE_QUANTUM=256
  echo "The sound tests on $(pactl info | grep '^Server Name:' | cut -d' ' -f3-)" >&2
  # Arguments that pick no sound test leave this run empty.
  cd "$root/build" && ctest --output-on-failure --no-tests="$([ $# -eq 0 ] && echo error || echo ignore)" \
    -L sound -j"$pipewireJobs" "$@"
) || status=1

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

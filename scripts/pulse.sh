#!/usr/bin/env bash
# Starts a private PulseAudio server with a null sink in the folder $1, for a
# test run. Prints the PULSE_SERVER value. "pulse.sh --stop DIR" stops it and
# waits until it has gone, so that DIR can then be removed. The server stays
# until then, even after the shell that started it; sound_server.sh does the
# work and also starts PipeWire.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" = --stop ]; then
  exec "$here/sound_server.sh" stop "$2"
fi
QUIVANE_SOUND_OWNER=${QUIVANE_SOUND_OWNER:-none} exec "$here/sound_server.sh" start pulse "$1"

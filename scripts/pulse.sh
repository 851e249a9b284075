#!/usr/bin/env bash
# Starts a private PulseAudio server with a null sink in the folder $1, for a
# test run. Prints the PULSE_SERVER value. "pulse.sh --stop DIR" stops it and
# waits until it has gone, so that DIR can then be removed.
set -euo pipefail
if [ "${1:-}" = --stop ]; then
  pidfile=$2/pid
  [ -f "$pidfile" ] || exit 0
  pid=$(cat "$pidfile")
  kill "$pid" 2>/dev/null || true
  # The server removes its runtime files as it goes; let it finish first.
  for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  exit 0
fi
dir=$1
mkdir -p "$dir/home" "$dir/runtime"
chmod 700 "$dir" "$dir/runtime"
HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" \
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --log-target=stderr \
    --load="module-native-protocol-unix socket=$dir/native auth-anonymous=1" \
    --load="module-null-sink sink_name=nullsink rate=44100 channels=2" \
    --load=module-always-sink >"$dir/log" 2>&1 &
echo $! >"$dir/pid"
for _ in $(seq 1 100); do
  if PULSE_SERVER="unix:$dir/native" pactl info >/dev/null 2>&1; then
    PULSE_SERVER="unix:$dir/native" pactl set-default-sink nullsink >/dev/null 2>&1 || true
    echo "unix:$dir/native"
    exit 0
  fi
  sleep 0.1
done
echo "PulseAudio did not start; its log:" >&2
cat "$dir/log" >&2
exit 1

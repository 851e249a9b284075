#!/usr/bin/env bash
# Private sound servers for tests and measures, each in a folder of its own.
#
#   sound_server.sh start KIND DIR [RATE]   KIND: pulse or pipewire
#   sound_server.sh stop DIR
#
# start makes DIR (mode 0700 where the servers want it), starts the server
# with a null sink named "nullsink" as the default sink, and returns once
# "pactl info" answers through it and names that sink the default. It prints
# the PULSE_SERVER value on stdout and nothing else: unix:DIR/native for
# pulse, unix:DIR/runtime/pulse/native for pipewire, the same path each time
# for the same DIR, so that a test can stop a server and start it again where
# its clients will look for it. DIR/kind says which server DIR holds; the
# servers' logs are DIR/*.log, printed when a step does not get ready.
#
# pulse: PulseAudio 16 alone, null sink s16le 2ch 44100 Hz.
# pipewire: a session bus, pipewire, wireplumber and pipewire-pulse with the
#   stock configuration files and no hardware; private HOME, XDG_CONFIG_HOME and
#   XDG_STATE_HOME, emptied at each start, so that wireplumber's saved state
#   never carries over. Null sink float32le 2ch 48000 Hz, the graph's own rate.
# RATE, if given: the null sink is float32le 2ch RATE Hz on either server; on
#   pipewire the graph is also forced to RATE (metadata "settings",
#   clock.force-rate), so that nothing is resampled inside the server. start
#   checks the rate in "pactl list sinks".
#
# stop ends every process that DIR holds, the session bus too, and waits
# until they are gone. A server never outlives the process that started it
# (the caller of this script, or QUIVANE_SOUND_OWNER=PID): a watcher stops
# it when that process dies, even killed or crashed; QUIVANE_SOUND_OWNER=none
# keeps it until stop. scripts/sound_session.sh also stops its server from
# its EXIT trap. A DIR left by a run that died is reusable: start first stops
# what is still running there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

usage() {
  echo "usage: sound_server.sh start pulse|pipewire DIR [RATE] | stop DIR" >&2
  exit 2
}

# The start time of a process in clock ticks since boot, empty if it is gone:
# tells a living owner from a new process that took its pid.
startTime() {
  sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f20 || true
}

# What DIR/pids lists ("pid name" lines) that still runs as that program. A
# zombie has gone: the servers are the init process's to reap once we leave.
living() {
  local pid name
  [ -f "$dir/pids" ] || return 0
  while read -r pid name; do
    if [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "$name" ] &&
      [ "$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | cut -d' ' -f1)" != Z ]; then
      echo "$pid"
    fi
  done <"$dir/pids"
}

stopDir() {
  local watcher pids
  watcher=$(cat "$dir/watcher.pid" 2>/dev/null || true)
  # The watcher itself ends here by running stop; any other is told to go.
  if [ -n "$watcher" ] && [ "$watcher" != "$$" ]; then kill "$watcher" 2>/dev/null || true; fi
  rm -f "$dir/watcher.pid"
  pids=$(living)
  if [ -n "$pids" ]; then
    # shellcheck disable=SC2086
    kill $pids 2>/dev/null || true
    # Servers remove their sockets as they go; let them finish first.
    for _ in $(seq 1 50); do
      [ -n "$(living)" ] || break
      sleep 0.1
    done
    pids=$(living)
    if [ -n "$pids" ]; then
      # shellcheck disable=SC2086
      kill -KILL $pids 2>/dev/null || true
      for _ in $(seq 1 50); do
        [ -n "$(living)" ] || break
        sleep 0.1
      done
    fi
  fi
  rm -f "$dir/pids"
}

fail() {
  local log
  echo "sound_server.sh: $1; the logs in $dir:" >&2
  for log in "$dir"/*.log; do
    [ -f "$log" ] || continue
    echo "--- $log" >&2
    tail -n 40 "$log" >&2
  done
  stopDir
  exit 1
}

# Runs a program in the background, its output to DIR/NAME.log, and notes it.
launch() {
  local name=$1
  shift
  "$@" </dev/null >"$dir/$name.log" 2>&1 &
  echo "$! $name" >>"$dir/pids"
}

# Polls the command every 0.1 s, at most $1 tries; false if it never succeeds.
poll() {
  local tries=$1
  shift
  for _ in $(seq 1 "$tries"); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}

answers() { pactl info; }
defaultIsNull() { pactl info 2>/dev/null | grep -qx 'Default Sink: nullsink'; }
hasNullSink() { pactl list sinks short 2>/dev/null | cut -f2 | grep -qx nullsink; }
# The null sink's sample format ("float32le 2ch 48000Hz"), from the short sink list.
nullSinkFormat() { pactl list sinks short 2>/dev/null | awk -F'\t' '$2 == "nullsink" {print $4}'; }
rateIs() { [ "$(nullSinkFormat)" = "float32le 2ch ${rate}Hz" ]; }

startPulse() {
  local sink="sink_name=nullsink rate=44100 channels=2"
  if [ -n "$rate" ]; then sink="sink_name=nullsink format=float32le rate=$rate channels=2"; fi
  mkdir -p "$dir/home" "$dir/runtime"
  chmod 700 "$dir/runtime"
  export PULSE_SERVER="unix:$dir/native"
  HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" launch pulseaudio \
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --log-target=stderr \
      --load="module-native-protocol-unix socket=$dir/native auth-anonymous=1" \
      --load="module-null-sink $sink" --load=module-always-sink
  poll 100 answers || fail "PulseAudio does not answer"
  pactl set-default-sink nullsink >/dev/null 2>&1 || true
}

startPipewire() {
  local sink="sink_name=nullsink"
  if [ -n "$rate" ]; then sink="sink_name=nullsink format=float32le rate=$rate channels=2"; fi
  rm -rf "${dir:?}/home" "$dir/config" "$dir/state"
  mkdir -p "$dir/home" "$dir/config" "$dir/state" "$dir/runtime"
  chmod 700 "$dir/runtime"
  export HOME="$dir/home" XDG_CONFIG_HOME="$dir/config" XDG_STATE_HOME="$dir/state"
  export XDG_RUNTIME_DIR="$dir/runtime"
  export PULSE_SERVER="unix:$dir/runtime/pulse/native"
  unset PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR

  # wireplumber wants a session bus; one of the folder's own, so nothing else sees it.
  rm -f "$dir/runtime/bus"
  dbus-daemon --session --address="unix:path=$dir/runtime/bus" --fork --print-address=3 --print-pid=4 \
    </dev/null >"$dir/dbus.log" 2>&1 3>"$dir/bus.address" 4>"$dir/bus.pid" || fail "dbus-daemon did not start"
  echo "$(head -n 1 "$dir/bus.pid") dbus-daemon" >>"$dir/pids"
  DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$dir/bus.address")
  export DBUS_SESSION_BUS_ADDRESS

  launch pipewire pipewire
  poll 100 test -S "$dir/runtime/pipewire-0" || fail "pipewire made no socket"
  launch wireplumber wireplumber
  launch pipewire-pulse pipewire-pulse
  poll 100 answers || fail "pipewire-pulse does not answer"
  if [ -n "$rate" ]; then
    pw-metadata -n settings 0 clock.force-rate "$rate" >>"$dir/pw-metadata.log" 2>&1 ||
      fail "pw-metadata could not force the rate"
  fi
  pactl load-module module-null-sink "$sink" >>"$dir/pactl.log" 2>&1 || fail "the null sink was not loaded"
  poll 100 hasNullSink || fail "the null sink does not show"
  pactl set-default-sink nullsink >>"$dir/pactl.log" 2>&1 || true
}

# Stops DIR's server when its owner is gone.
watchOwner() {
  local owner=$1 since
  since=$(startTime "$owner")
  [ -n "$since" ] || return 0
  (
    trap - EXIT
    while [ "$(startTime "$owner")" = "$since" ]; do sleep 1; done
    exec "$here/sound_server.sh" stop "$dir"
  ) </dev/null >>"$dir/watcher.log" 2>&1 &
  echo $! >"$dir/watcher.pid"
}

command=${1:-}
case "$command" in
  stop)
    [ $# -eq 2 ] || usage
    dir=$2
    [ -d "$dir" ] || exit 0
    stopDir
    ;;
  start)
    [ $# -eq 3 ] || [ $# -eq 4 ] || usage
    kind=$2
    mkdir -p "$3"
    dir=$(cd "$3" && pwd)
    rate=${4:-}
    case "$kind" in pulse | pipewire) ;; *) usage ;; esac
    if [ -n "$rate" ] && ! [[ "$rate" =~ ^[1-9][0-9]*$ ]]; then usage; fi
    owner=${QUIVANE_SOUND_OWNER:-$PPID}
    chmod 700 "$dir"
    # What a run that died left here goes first.
    stopDir
    # A server killed outright leaves its pid file, which a zombie not yet
    # reaped or a new process with that pid would make look alive.
    rm -f "$dir"/*.log "$dir/runtime/pulse/pid"
    echo "$kind" >"$dir/kind"
    if [ "$kind" = pulse ]; then startPulse; else startPipewire; fi
    poll 100 defaultIsNull || fail "the null sink is not the default sink"
    if [ -n "$rate" ]; then poll 50 rateIs || fail "the null sink is $(nullSinkFormat), not float32le 2ch ${rate}Hz"; fi
    if [ "$owner" != none ]; then watchOwner "$owner"; fi
    echo "$PULSE_SERVER"
    ;;
  *) usage ;;
esac

# Sourced by the scripts that run tests or measures: makes a run folder of its
# own, $run, named after $1, starts in it a private sound server of the kind
# that QUIVANE_SOUND_SERVER names (pulse, the default, or pipewire; see
# sound_server.sh) and exports PULSE_SERVER and QUIVANE_SOUND_SERVER. The EXIT
# trap stops the server and removes $run; if the script is killed outright,
# sound_server.sh's watcher stops the server. Source it in a subshell for a
# second server beside the first. Needs $root.
export QUIVANE_SOUND_SERVER=${QUIVANE_SOUND_SERVER:-pulse}
run=$(mktemp -d "/tmp/$1.XXXXXX")
cleanup() {
  "$root/scripts/sound_server.sh" stop "$run/$QUIVANE_SOUND_SERVER" || true
  rm -rf "$run" || true
}
trap cleanup EXIT

export PULSE_SERVER
# The server belongs to this shell (a subshell's own pid if sourced in one),
# not to the command substitution's.
owner=$BASHPID
PULSE_SERVER=$(QUIVANE_SOUND_OWNER=$owner "$root/scripts/sound_server.sh" start "$QUIVANE_SOUND_SERVER" \
  "$run/$QUIVANE_SOUND_SERVER")

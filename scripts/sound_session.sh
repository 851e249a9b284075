# Sourced by the scripts that run tests or measures: makes a run folder of its
# own, $run, named after $1, starts a private sound server in it and exports
# PULSE_SERVER; both go when the script exits. Needs $root.
run=$(mktemp -d "/tmp/$1.XXXXXX")
cleanup() {
  "$root/scripts/pulse.sh" --stop "$run/pulse" || true
  rm -rf "$run" || true
}
trap cleanup EXIT

export PULSE_SERVER
PULSE_SERVER=$("$root/scripts/pulse.sh" "$run/pulse")

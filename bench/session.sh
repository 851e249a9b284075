# Sourced by the benchmark's scripts, with root set: a private sound session
# named $1 (scripts/sound_session.sh), and one plugin registry kept between
# runs, so that no measure pays for a plugin scan.
# shellcheck source=../scripts/sound_session.sh
source "$root/scripts/sound_session.sh" "$1"
cache=${XDG_CACHE_HOME:-$HOME/.cache}/quivane-bench
mkdir -p "$cache"
export GST_REGISTRY="$cache/gst-registry.bin"
gst-inspect-1.0 >/dev/null 2>&1 || true
export QT_QPA_PLATFORM=offscreen
export LC_ALL=C.UTF-8

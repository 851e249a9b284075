#!/usr/bin/env bash
# Installs the Debian packages that are missing of a set:
#   deps.sh run    what building and running Quivane need (the default);
#   deps.sh test   those, and what the tests and the benchmark need besides:
#                  sound servers, the media corpus, packaging tools, X tools.
set -euo pipefail
set_name=${1:-run}

run_packages=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-svg-dev libqt6svg6 libxcb1-dev libfontconfig-dev
  libglib2.0-dev libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-plugins-ugly gstreamer1.0-libav
  fluid-soundfont-gm libfluidsynth-dev
  libpulse-dev
  # The native PipeWire output.
  libpipewire-0.3-dev
  # Loudness (EBU R128) of what is previewed.
  libebur128-dev
  fonts-dejavu-core fonts-liberation2
)
test_packages=(
  gstreamer1.0-pulseaudio gstreamer1.0-tools
  pulseaudio pulseaudio-utils
  # The sound tests and the latency benchmark run on PipeWire's PulseAudio server too.
  pipewire pipewire-pulse pipewire-bin wireplumber
  # Every core kept busy by others, for the dropout test and benchmark.
  stress-ng
  dpkg-dev lintian appstream desktop-file-utils
  xvfb xauth openbox dbus-daemon at-spi2-core python3-pyatspi x11-utils
  # A real pointer (the drag test) and a real key (the latency benchmark) through Xvfb.
  libx11-dev libxtst-dev
  # A disk served through FUSE, whose file system makes no unnamed files, for the copy tests.
  fuse2fs
  # Real media made by others, for tests/test_fuzz_media.cpp.
  alsa-utils libpython3.11-testsuite puredata-doc sound-theme-freedesktop ffmpeg
  openttd-openmsx planetblupi-music-midi scratch
  # A network share of the tests' own (tests/tools/share_fs.cpp), mounted through FUSE.
  libfuse3-dev fuse3
  # Gapless files as their own encoders make them, for tests/test_gapless.cpp.
  lame vorbis-tools
)

case $set_name in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, only those missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-svg-dev libqt6svg6 libxcb1-dev libfontconfig-dev
  libglib2.0-dev libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-plugins-ugly gstreamer1.0-libav gstreamer1.0-pulseaudio gstreamer1.0-tools
  fluid-soundfont-gm libfluidsynth-dev
  pulseaudio pulseaudio-utils libpulse-dev
  # The native PipeWire output.
  libpipewire-0.3-dev
  # The sound tests and the latency benchmark run on PipeWire's PulseAudio server too.
  pipewire pipewire-pulse pipewire-bin wireplumber
  # Every core kept busy by others, for the dropout test and benchmark.
  stress-ng
  fonts-dejavu-core fonts-liberation2
  dpkg-dev lintian appstream desktop-file-utils
  xvfb xauth openbox dbus-daemon at-spi2-core python3-pyatspi x11-utils
  # A real pointer (the drag test) and a real key (the latency benchmark) through Xvfb.
  libx11-dev libxtst-dev
  # A disk served through FUSE, whose file system makes no unnamed files, for the copy tests.
  fuse2fs
  # Real media made by others, for tests/test_fuzz_media.cpp.
  alsa-utils libpython3.11-testsuite puredata-doc sound-theme-freedesktop ffmpeg
  openttd-openmsx planetblupi-music-midi scratch
)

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

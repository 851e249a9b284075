#!/usr/bin/env bash
# Fails when a file reaches across the walls between the wings: the files wing
# includes no widget, GStreamer, PulseAudio or PipeWire header and nothing of the other
# wings; the media wing nothing of the widgets wing nor a widget header; no
# form includes a GStreamer, PulseAudio or PipeWire header, nor the media wing's
# GStreamer classes; the decoder process, and what it shares with the
# window's, use no Qt. Inside the media wing, each room includes only itself,
# the rooms below it and the wing's face (its top-level headers), which
# reaches into no room; the decoder process and what it shares are below the
# face too.
# Usage: check_layers.sh SOURCE_ROOT QTWIDGETS_INCLUDE_DIR
set -u
root=$1
widgets_dir=$2

# "file:line:header" for every #include of the folders given.
includes() {
  grep -rnoE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"][^>"]+[>"]' "$@" --include='*.h' --include='*.cpp' |
    sed -E 's/:[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^>"]+)[>"]$/:\1/'
}

is_widget_header() {
  case $1 in
    QtWidgets/*) return 0 ;;
    Q*) [ -e "$widgets_dir/$1" ] ;;
    *) return 1 ;;
  esac
}

# Prints the lines of stdin whose header matches the pattern or, with
# "widgets", is a Qt Widgets header; each with why.
crossing() {
  local pattern=$1 widgets=$2 why=$3 line header
  while IFS= read -r line; do
    header=${line##*:}
    if [[ $header =~ $pattern ]] || { [ "$widgets" = widgets ] && is_widget_header "$header"; }; then
      echo "layering: ${line%:*} includes $header: $why"
    fi
  done
}

# The media wing's rooms, each with those below it.
media_rooms=(
  "shared:"
  "decoder:shared"
  "output:shared"
  "probe:shared"
  "supervision:shared output probe"
  "engine:shared output probe supervision"
)
room_crossings() {
  local entry room allowed line header target media=$root/src/platform/media
  for entry in "${media_rooms[@]}"; do
    room=${entry%%:*}
    allowed=" $room ${entry#*:} "
    while IFS= read -r line; do
      header=${line##*:}
      if [[ $header =~ ^platform/media/([a-z_]+)/ ]]; then
        target=${BASH_REMATCH[1]}
        if [[ $allowed != *" $target "* ]]; then
          echo "layering: ${line%:*} includes $header: the media wing's $room room does not reach into $target"
        fi
      fi
    done < <(includes "$media/$room")
  done
  includes "$media"/*.h "$media"/*.cpp |
    crossing '^platform/media/[a-z_]+/' - "the media wing's face reaches into no room"
  includes "$media/decoder" "$media/shared" |
    crossing '^platform/media/[a-z_]+\.h$' - "the decoder process sees nothing of the wing's face"
}

forms=()
for folder in app main_window destination formats about; do forms+=("$root/src/$folder"); done
found=$(
  includes "$root/src/platform/files" |
    crossing '^(gst/|pulse/|pipewire/|spa/|platform/media/|platform/widgets/)' widgets "the files wing uses Qt Core and its own files only"
  includes "$root/src/platform/media" |
    crossing '^platform/widgets/' widgets "the media wing knows no widget"
  includes "$root/src/platform/media/decoder" "$root/src/platform/media/shared" "$root/src/platform/base" |
    crossing '^(Q|qt|platform/widgets/|platform/files/)' - "the decoder process uses no Qt"
  includes "${forms[@]}" |
    crossing '^(gst/|pulse/|pipewire/|spa/|glib|platform/media/(.*/)?gst_)' - "a form never meets GStreamer, PulseAudio or PipeWire"
  room_crossings
)
if [ -n "$found" ]; then
  echo "$found"
  exit 1
fi
echo "layering: the wings keep to their walls"

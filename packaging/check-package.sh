#!/usr/bin/env bash
# Builds the Debian package from a build folder into a temporary folder and
# checks it: control fields, contents, the unpacked tree, lintian, and the
# validators of the desktop entry and the AppStream metadata.
# Usage: check-package.sh BUILD_DIR APP_ID VERSION
set -euo pipefail

build=$(cd "$1" && pwd)
app_id=$2
version=$3
source_dir=$(cd "$(dirname "$0")/.." && pwd)

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

for tool in cpack dpkg-deb dpkg-shlibdeps lintian desktop-file-validate appstreamcli; do
  if ! command -v "$tool" >/dev/null; then
    echo "FAIL: $tool is missing; scripts/deps.sh installs it" >&2
    exit 1
  fi
done

work=$(mktemp -d /tmp/quivane-package.XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "== cpack -G DEB"
if ! cpack -G DEB -B "$work/out" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack" >&2
  exit 1
fi
shopt -s nullglob
debs=("$work"/out/*.deb)
if [ ${#debs[@]} -ne 1 ]; then
  cat "$work/cpack.log" >&2
  echo "FAIL: expected one .deb, found ${#debs[@]}" >&2
  exit 1
fi
deb=${debs[0]}
echo "$(basename "$deb")"

echo "== dpkg-deb --info"
dpkg-deb --info "$deb" | tee "$work/info.txt"
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = quivane ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Section)" = sound ] || fail "Section is '$(field Section)'"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is '$(field Architecture)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ "$(field Description | wc -l)" -gt 3 ] || fail "the long description is missing"
depends=$(field Depends)
# The plugins and the soundfont, and what dpkg-shlibdeps finds in the binary.
for dep in gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad \
  gstreamer1.0-plugins-ugly gstreamer1.0-libav gstreamer1.0-pulseaudio fluid-soundfont-gm \
  libqt6svg6 qt6-qpa-plugins libc6 libqt6widgets6 libgstreamer1.0-0; do
  if ! grep -Eq "(^|, )$dep( \(|,|$)" <<<"$depends"; then
    fail "Depends lacks $dep"
  fi
done

echo "== dpkg-deb --contents"
dpkg-deb --contents "$deb" | tee "$work/contents.txt"
expected=(
  ./usr/bin/quivane
  ./usr/share/applications/quivane.desktop
  "./usr/share/metainfo/$app_id.metainfo.xml"
  ./usr/share/icons/hicolor/scalable/apps/quivane.svg
  ./usr/share/doc/quivane/copyright
  ./usr/share/doc/quivane/changelog.gz
  ./usr/share/man/man1/quivane.1.gz
  ./usr/share/man/fr/man1/quivane.1.gz
)
sizes=(16 22 24 32 48 64 128 256)
for s in "${sizes[@]}"; do
  expected+=("./usr/share/icons/hicolor/${s}x${s}/apps/quivane.png")
done
for path in "${expected[@]}"; do
  grep -q " $path\$" "$work/contents.txt" || fail "the package lacks $path"
done
awk '{ print $2 }' "$work/contents.txt" | grep -vx 'root/root' && fail "entries not owned by root/root"
awk '{ print $6 }' "$work/contents.txt" | grep -Ev '^\./(usr(/.*)?)?$' && fail "entries outside /usr"

echo "== unpacked tree"
root=$work/root
dpkg-deb -x "$deb" "$root"
[ -x "$root/usr/bin/quivane" ] || fail "usr/bin/quivane is not executable"
if readelf -S "$root/usr/bin/quivane" | grep -Eq '\.(debug_info|symtab)\b'; then
  fail "usr/bin/quivane is not stripped"
fi
cmp -s "$root/usr/share/icons/hicolor/scalable/apps/quivane.svg" "$source_dir/src/resources/icon.svg" ||
  fail "the scalable icon differs from src/resources/icon.svg"
# Width and height from each PNG's header match the folder it sits in.
for s in "${sizes[@]}"; do
  png=$root/usr/share/icons/hicolor/${s}x${s}/apps/quivane.png
  [ -f "$png" ] || continue
  dims=$(od -An -tu1 -j16 -N8 "$png" | awk '{ printf "%dx%d", ($1*16777216)+($2*65536)+($3*256)+$4, ($5*16777216)+($6*65536)+($7*256)+$8 }')
  [ "$dims" = "${s}x${s}" ] || fail "icon ${s}x${s} is $dims"
done
desktop=$root/usr/share/applications/quivane.desktop
metainfo=$root/usr/share/metainfo/$app_id.metainfo.xml
grep -qx 'Icon=quivane' "$desktop" || fail "the desktop entry's icon is not quivane"
grep -qx 'Exec=quivane' "$desktop" || fail "the desktop entry does not run quivane"
grep -q '<launchable type="desktop-id">quivane.desktop</launchable>' "$metainfo" ||
  fail "the metainfo does not launch quivane.desktop"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo has no release $version"
for gz in "$root"/usr/share/man/man1/quivane.1.gz "$root"/usr/share/man/fr/man1/quivane.1.gz \
  "$root"/usr/share/doc/quivane/changelog.gz; do
  gzip -t "$gz" || fail "$gz is not a valid gzip file"
done

echo "== desktop-file-validate"
desktop-file-validate "$desktop" || fail "desktop-file-validate"

echo "== appstreamcli validate --no-net"
appstreamcli validate --no-net --explain "$metainfo" || fail "appstreamcli validate"
# The tree as installed: metainfo, desktop entry and icon found together.
appstreamcli validate-tree --no-net "$root" || fail "appstreamcli validate-tree"

echo "== lintian"
# Errors fail the check, warnings and information are shown only.
lintian_options=(--display-info --pedantic --fail-on error)
if lintian "${lintian_options[@]}" "$deb" >"$work/lintian.txt" 2>&1; then
  lintian_rc=0
else
  lintian_rc=$?
fi
cat "$work/lintian.txt"
if [ $lintian_rc -ne 0 ] || grep -q '^E: ' "$work/lintian.txt"; then
  fail "lintian reports errors"
fi

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package checks passed"

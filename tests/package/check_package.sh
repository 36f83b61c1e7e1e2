#!/usr/bin/env bash
# Builds the Debian package from a built tree and looks into it as an installation would: the
# programs answer from it without a display and draw the notation glyphs built into them, the
# desktop entry, icon, metadata and manual pages are there and valid, the run-time packages that
# no library pulls in are among its dependencies, and lintian (where installed) finds no error.
#
#   check_package.sh BUILD_DIR SOURCE_DIR VERSION
set -uo pipefail
build=$1
source=$2
version=$3
work=$(mktemp -d /tmp/lanternix-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if ! (cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1); then
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack could not build the package" >&2
  exit 1
fi
# The version is the program's and the build number: lanternix_0.1.0+123_amd64.deb.
deb=$(ls "$work"/out/lanternix_"$version"+*_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || { echo "FAIL: no lanternix_${version}+BUILD_*.deb made" >&2; exit 1; }
root=$work/root
dpkg-deb -x "$deb" "$root"
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes," \
  "installed size $(dpkg-deb -f "$deb" Installed-Size) KiB"

headless() { env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen "$@"; }

# The programs and their manual pages.
for program in lanternix lanternix-send lanternix-render; do
  binary=$root/usr/bin/$program
  if [ ! -x "$binary" ]; then
    fail "$program is not in /usr/bin"
    continue
  fi
  headless "$binary" --version 2>/dev/null | grep -q " $version\$" ||
    fail "$program --version does not answer $version"
  page=$root/usr/share/man/man1/$program.1.gz
  if [ ! -f "$page" ]; then
    fail "no manual page $program.1.gz"
  else
    zcat "$page" | grep -q "^$program \\\\- " || fail "$program.1 does not name $program"
    # The options of --help are in it.
    option=$(headless "$binary" --help 2>/dev/null | grep -o -- '--[a-z][a-z-]*' | tail -n 1)
    zcat "$page" | sed 's/\\-/-/g' | grep -q -- "$option" ||
      fail "$program.1 lacks $option of its --help"
  fi
done

# What the desktop shows.
entry=$root/usr/share/applications/lanternix.desktop
if desktop-file-validate "$entry" >"$work/desktop.log" 2>&1; then
  grep -qx 'Exec=lanternix' "$entry" || fail "the desktop entry does not start lanternix"
  grep -qx 'Icon=lanternix' "$entry" || fail "the desktop entry names no lanternix icon"
else
  fail "lanternix.desktop: $(cat "$work/desktop.log")"
fi
icon=$root/usr/share/icons/hicolor/scalable/apps/lanternix.svg
python3 - "$icon" <<'EOF' || fail "the icon is no SVG picture"
import sys, xml.etree.ElementTree as tree
svg = tree.parse(sys.argv[1]).getroot()
sys.exit(0 if svg.tag == "{http://www.w3.org/2000/svg}svg" and svg.get("viewBox") else 1)
EOF
metainfo=$(ls "$root"/usr/share/metainfo/*.metainfo.xml 2>/dev/null | head -n 1)
if [ -z "$metainfo" ]; then
  fail "no AppStream metadata"
elif ! appstreamcli validate --no-net "$metainfo" >"$work/appstream.log" 2>&1; then
  fail "AppStream metadata: $(cat "$work/appstream.log")"
else
  grep -q '<launchable type="desktop-id">lanternix.desktop</launchable>' "$metainfo" ||
    fail "the AppStream metadata does not launch lanternix.desktop"
fi

# The documentation.
for doc in copyright changelog.gz README.md docs/settings.md docs/kiosk.md \
  docs/img/settings-en-general.png examples/lanternix-kiosk.service; do
  [ -s "$root/usr/share/doc/lanternix/$doc" ] || fail "/usr/share/doc/lanternix/$doc missing"
done

# What no library pulls in, and what dpkg-shlibdeps found.
depends=$(dpkg-deb -f "$deb" Depends)
for package in gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad \
  gstreamer1.0-nice qt6-qpa-plugins qt6-wayland qt6-image-formats-plugins fonts-dejavu-core \
  libqt6gui6 libgstreamer1.0-0 libmosquitto1; do
  grep -Eq "(^|, )$package( |,|$)" <<<"$depends" || fail "Depends lacks $package"
done

# The packaged renderer draws the notation glyphs built into it, as the build tree's does.
verse=$source/docs/examples/notation-first.txt
state=projecting=true,fontSize=44,useKotta=true
headless "$root/usr/bin/lanternix-render" --state "$state" --text "$verse" --size 640x360 \
  --out "$work/packaged.png" >/dev/null 2>&1 || fail "the packaged lanternix-render failed"
headless "$build/bin/lanternix-render" --state "$state" --text "$verse" --size 640x360 \
  --out "$work/built.png" >/dev/null 2>&1
headless "$build/bin/lanternix-render" --state projecting=true,fontSize=44,useKotta=false \
  --text "$verse" --size 640x360 --out "$work/words.png" >/dev/null 2>&1
cmp -s "$work/packaged.png" "$work/built.png" || fail "the packaged renderer draws otherwise"
! cmp -s "$work/packaged.png" "$work/words.png" || fail "the packaged renderer drew no notation"

# The packaged receiver starts, brings its autostart entry in line and stops the normal way.
config=$work/config
mkdir -p "$config/lanternix"
printf '[General]\nBoot=true\nPort=0\n' >"$config/lanternix/lanternix.ini"
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$config" \
  DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent "$root/usr/bin/lanternix" \
  >"$work/receiver.log" 2>&1 &
receiver=$!
for _ in $(seq 100); do
  [ -f "$config/autostart/lanternix.desktop" ] && break
  sleep 0.1
done
kill -TERM "$receiver" 2>/dev/null
wait "$receiver"
status=$?
[ "$status" -eq 0 ] || fail "the packaged receiver ended with $status: $(cat "$work/receiver.log")"
grep -qx "Exec=$root/usr/bin/lanternix" "$config/autostart/lanternix.desktop" 2>/dev/null ||
  fail "the packaged receiver wrote no autostart entry starting itself"

if command -v lintian >/dev/null; then
  # Errors fail; warnings and notes are shown.
  lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1
  status=$?
  grep -v 'running with root privileges' "$work/lintian.log"
  [ "$status" -eq 0 ] || fail "lintian found errors"
else
  echo "lintian is not installed: not run"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures problem(s) with the package" >&2
  exit 1
fi
echo "the package is complete"

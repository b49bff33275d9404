#!/usr/bin/env bash
# The package as a user meets it: build it, check it with the Debian and freedesktop
# validators, install it with apt-get, open the installed program under Xvfb, start it a second
# time, close it, and remove the package again, leaving the machine's package list as it was.
# The window is closed through the helper built in the given test build when it exists.
set -euo pipefail
build="${1:?usage: package.sh <cmake build dir>}"
build="$(cd "$build" && pwd)"
cd "$(dirname "$0")/../.."
repo=$PWD

bash scripts/package
deb=$(ls "$repo"/build/package/pluvara_*.deb)
version=$(dpkg-deb -f "$deb" Version)
app_id=io.github.pluvara.Pluvara

sudo_cmd=()
[ "$(id -u)" = 0 ] || sudo_cmd=(sudo)

source tests/shell/gui_lib.sh
BUS_PID=""
INSTALLED=""
# Whatever happens, the package goes again and the machine's package list is what it was.
finish() {
  local status=$?
  [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null
  [ -n "$BUS_PID" ] && kill "$BUS_PID" 2>/dev/null
  if [ -n "$INSTALLED" ]; then
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get purge -y -qq pluvara >"$WORK/purge.log" 2>&1 ||
      { echo "FAIL: could not remove the package" >&2; cat "$WORK/purge.log" >&2; status=1; }
    dpkg-query -W -f='${Package} ${Version} ${Status}\n' | sort >"$WORK/packages.after"
    if ! cmp -s "$WORK/packages.before" "$WORK/packages.after"; then
      echo "FAIL: the package list changed:" >&2
      diff "$WORK/packages.before" "$WORK/packages.after" >&2 || true
      status=1
    else
      echo "ok: package removed, package list as before"
    fi
  fi
  cleanup
  exit $status
}
trap finish EXIT

# What ships, checked where it ships.
dpkg-deb -x "$deb" "$WORK/root"
desktop-file-validate "$WORK/root/usr/share/applications/$app_id.desktop"
echo "ok: desktop-file-validate"
appstreamcli validate --no-net "$WORK/root/usr/share/metainfo/$app_id.metainfo.xml"
grep -q "<release version=\"$version\"" "$WORK/root/usr/share/metainfo/$app_id.metainfo.xml" ||
  fail "the metainfo has no release $version"
# Errors and warnings both fail; the informational tags left are listed in the README.
lintian --fail-on error,warning "$deb" 2>/dev/null
echo "ok: lintian, no errors or warnings"
for f in usr/bin/pluvara usr/lib/pluvara/pluvara-relay usr/share/icons/hicolor/scalable/apps/$app_id.svg \
  usr/share/icons/hicolor/{48x48,128x128,256x256}/apps/$app_id.png; do
  [ -s "$WORK/root/$f" ] || fail "missing from the package: $f"
done
for size in 48 128 256; do
  expect_eq "${size} px icon" \
    "$(identify -format %wx%h "$WORK/root/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")" \
    "${size}x${size}"
done
unexpected=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -Ev '^\./usr/((bin|share|lib|lib/pluvara)/)?$|^\./usr/bin/pluvara$|^\./usr/lib/pluvara/pluvara-relay$|^\./usr/share/(applications|icons|metainfo|man|doc)(/.*)?$' || true)
[ -z "$unexpected" ] || fail "unexpected files in the package: $unexpected"
for program in usr/bin/pluvara usr/lib/pluvara/pluvara-relay; do
  if strings "$WORK/root/$program" | grep -F -e "$repo" -e "$build" >/dev/null; then
    fail "$program names a build path"
  fi
done

if dpkg-query -W -f='${Status}' pluvara 2>/dev/null | grep -q 'install ok installed'; then
  echo "package install: SKIPPED, a pluvara package is already installed on this machine"
  exit 0
fi
dpkg-query -W -f='${Package} ${Version} ${Status}\n' | sort >"$WORK/packages.before"
INSTALLED=1
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "$deb" >"$WORK/install.log" 2>&1 ||
  fail "apt-get install failed: $(tail -n 20 "$WORK/install.log")"
echo "ok: installed with apt-get"

app=/usr/bin/pluvara
expect_eq "--version" "$("$app" --version)" "Pluvara $version"
status=0
"$app" --no-such-option >/dev/null 2>"$WORK/bad.err" || status=$?
expect_eq "status for an unknown option" "$status" 2
grep -q -- "--no-such-option" "$WORK/bad.err" && grep -q "用法: pluvara" "$WORK/bad.err" ||
  fail "no help for an unknown option: $(cat "$WORK/bad.err")"
echo "ok: an unknown option gives the help text"

start_xvfb
# A session bus of our own, ended with the test, instead of one launched for the display.
eval "$(dbus-daemon --session --fork --print-address=1 --print-pid=1 |
  awk 'NR == 1 {print "export DBUS_SESSION_BUS_ADDRESS=" $0} NR == 2 {print "BUS_PID=" $0}')"
export APPDATA="$WORK/appdata"
title="Pluvara · 浏览器多开器"
"$app" >"$WORK/app.log" 2>&1 &
APP_PID=$!
win=$(wait_window "$title" 60) || fail "no window titled $title"
echo "ok: window titled $title"
wait_for 20 test -f "$APPDATA/pluvara/data.db" || fail "no data directory with data.db in $APPDATA"
echo "ok: data directory created"
# The icon comes from the installed theme, so the window has one only when that is in place.
# xprop's output is read whole: "xprop | grep -q" fails under pipefail whenever grep stops
# reading before xprop has written all of the icon's pixels.
has_icon() {
  local props
  props=$(xprop -id "$1" _NET_WM_ICON) || return 1
  [[ $props == *"Icon ("* ]]
}
wait_for 10 has_icon "$win" || fail "the window has no icon"
echo "ok: the window has its icon"

status=0
timeout 60 "$app" >"$WORK/second.log" 2>&1 || status=$?
expect_eq "second start's status" "$status" 0
kill -0 "$APP_PID" 2>/dev/null || fail "the first window ended"
expect_eq "windows after the second start" "$(xdotool search --name "^$title\$" | wc -l)" 1

mkdir -p tests/out/screenshots
painted() {
  import -window root tests/out/screenshots/package.png &&
    [ "$(convert tests/out/screenshots/package.png -format %k info:)" -gt 50 ]
}
wait_for 60 painted || echo "note: the page had not painted yet"
echo "ok: screenshot tests/out/screenshots/package.png"

if [ -x "$build/tests/shell/pluvara_close_window" ]; then
  CLOSE_WINDOW="$build/tests/shell/pluvara_close_window"
  close_and_wait "$win" "$APP_PID"
  expect_eq "exit status after closing the window" "$EXIT_STATUS" 0
else
  echo "note: $build has no pluvara_close_window; ending the program with SIGTERM"
  kill "$APP_PID"
  wait "$APP_PID" 2>/dev/null || true
fi
APP_PID=""
echo "PASS"

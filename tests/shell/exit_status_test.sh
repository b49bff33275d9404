#!/usr/bin/env bash
# How the program ends when it cannot work: an aborted start-up gives status 2 and its reason on
# stderr; a window that cannot be opened gives "Error: ..." and status 0.
#
# usage: exit_status_test.sh <pluvara>
source "$(dirname "$0")/gui_lib.sh"
app=$1

# The data directory's path names a file: start-up stops at creating it.
start_xvfb
mkdir -p "$WORK/appdata"
echo "not a directory" >"$WORK/appdata/pluvara"
status=0
APPDATA="$WORK/appdata" timeout 60 "$app" >"$WORK/out.log" 2>"$WORK/err.log" || status=$?
expect_eq "status after a failed start-up" "$status" 2
[ -s "$WORK/err.log" ] || fail "nothing written to stderr"
grep -q "pluvara" "$WORK/err.log" || fail "stderr does not name the data directory: $(cat "$WORK/err.log")"
echo "ok: stderr says $(head -c 200 "$WORK/err.log")"
[ -f "$WORK/appdata/pluvara" ] || fail "the file in the way was touched"

# No display at all: the shell fails, the entry reports it and still ends with status 0.
status=0
env -u DISPLAY -u WAYLAND_DISPLAY APPDATA="$WORK/appdata2" timeout 60 "$app" \
  >"$WORK/out.log" 2>"$WORK/err.log" || status=$?
expect_eq "status when the window cannot open" "$status" 0
expect_eq "error line" "$(grep -c '^Error: ' "$WORK/err.log")" 1
echo "ok: $(grep '^Error: ' "$WORK/err.log")"
echo "PASS"

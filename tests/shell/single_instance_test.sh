#!/usr/bin/env bash
# One program per data directory: a second window start on the same directory brings the first
# forward and ends with 0, another directory gets a window of its own, pluvara-serve and the
# window refuse each other's directory with one line and status 1, and a killed window leaves
# nothing that blocks the next start.
#
# usage: single_instance_test.sh <pluvara> <pluvara-serve>
source "$(dirname "$0")/gui_lib.sh"
app=$1
serve=$2
title="Pluvara · 浏览器多开器"
SERVE_PID=""
trap 'for p in "$SERVE_PID" "${OTHER_PID:-}"; do [ -n "$p" ] && kill "$p" 2>/dev/null; done; cleanup' EXIT

windows() { xdotool search --name "^$title\$" 2>/dev/null | wc -l; }
# The window of process $1, once it is mapped with its title.
window_of() { xdotool search --all --pid "$1" --name "^$title\$" 2>/dev/null | head -n1; }
has_window_of() { [ -n "$(window_of "$1")" ]; }

# run_briefly <log> <env...> <program>: runs a program that must end by itself; status in RAN.
run_briefly() {
  local log=$1
  shift
  RAN=0
  env "$@" >"$log-out.log" 2>"$log-err.log" </dev/null || RAN=$?
}

start_xvfb
a="$WORK/a" b="$WORK/b"

APPDATA=$a "$app" >"$WORK/app.log" 2>&1 &
APP_PID=$!
wait_for 60 has_window_of "$APP_PID" || fail "no window for the first start"
first=$(window_of "$APP_PID")
echo "ok: first window $first"
[ -f "$a/pluvara/instance.lock" ] || fail "no lock file in the data directory"

# Another directory is another program, side by side; its window opens on top.
APPDATA=$b "$app" >"$WORK/other.log" 2>&1 &
OTHER_PID=$!
wait_for 60 has_window_of "$OTHER_PID" || fail "no window for a second data directory"
expect_eq "windows on two directories" "$(windows)" 2
other=$(window_of "$OTHER_PID")

# xwininfo lists the top-level windows from the top of the stack down.
stack_rank() { xwininfo -root -children | grep -n "^ *$(printf '0x%x' "$1") " | cut -d: -f1; }
above() { [ "$(stack_rank "$1")" -lt "$(stack_rank "$2")" ]; }
wait_for 10 above "$other" "$first" || fail "the newer window did not open on top"

# A second start on the first directory hands over to the open window, which comes forward.
run_briefly "$WORK/second" APPDATA="$a" timeout 60 "$app"
expect_eq "second start's status" "$RAN" 0
grep -q -e "正被另一个" -e "^Error" "$WORK/second-err.log" && fail "the second start complained"
kill -0 "$APP_PID" 2>/dev/null || fail "the first window ended"
expect_eq "windows after the second start" "$(windows)" 2
wait_for 10 above "$first" "$other" || fail "the open window was not brought forward"
echo "ok: the open window came forward"

# pluvara-serve on a directory a window uses: one line, status 1, nothing served.
run_briefly "$WORK/serve" APPDATA="$a" timeout 60 "$serve"
expect_eq "pluvara-serve status on a directory in use" "$RAN" 1
expect_eq "pluvara-serve stdout" "$(cat "$WORK/serve-out.log")" ""
expect_eq "pluvara-serve stderr lines" "$(wc -l <"$WORK/serve-err.log")" 1
grep -q "正被另一个 Pluvara 进程使用" "$WORK/serve-err.log" || fail "unclear refusal: $(cat "$WORK/serve-err.log")"
grep -qi "database is locked" "$WORK/serve-err.log" && fail "refused with the database's words"
echo "ok: pluvara-serve refuses: $(cat "$WORK/serve-err.log")"

close_and_wait "$(window_of "$OTHER_PID")" "$OTHER_PID"
OTHER_PID=""
expect_eq "exit status of the second directory's window" "$EXIT_STATUS" 0

# A window killed outright leaves no lock and no name behind: the next start opens a window.
kill -9 "$APP_PID"
wait "$APP_PID" 2>/dev/null || true
APP_PID=""
APPDATA=$a "$app" >"$WORK/app2.log" 2>&1 &
APP_PID=$!
wait_for 60 has_window_of "$APP_PID" || fail "no window after the first one was killed"
echo "ok: a start after a killed window opens a window"
close_and_wait "$(window_of "$APP_PID")" "$APP_PID"
APP_PID=""
expect_eq "exit status after closing" "$EXIT_STATUS" 0

# The other way round: a window on a directory pluvara-serve uses.
APPDATA=$a "$serve" >"$WORK/serve.url" 2>"$WORK/serve.log" &
SERVE_PID=$!
wait_for 60 test -s "$WORK/serve.url" || fail "pluvara-serve did not start: $(cat "$WORK/serve.log")"
run_briefly "$WORK/window" APPDATA="$a" timeout 60 "$app"
expect_eq "window status on a directory pluvara-serve uses" "$RAN" 1
expect_eq "refusal lines from the window" "$(grep -c "正被另一个 Pluvara 进程使用" "$WORK/window-err.log")" 1
grep -q "正被另一个 Pluvara 进程使用" "$WORK/window-err.log" || fail "unclear refusal: $(cat "$WORK/window-err.log")"
expect_eq "windows while pluvara-serve runs" "$(windows)" 0
echo "ok: the window refuses: $(cat "$WORK/window-err.log")"
run_briefly "$WORK/serve2" APPDATA="$a" timeout 60 "$serve"
expect_eq "second pluvara-serve's status" "$RAN" 1
expect_eq "second pluvara-serve's stdout" "$(cat "$WORK/serve2-out.log")" ""
echo "PASS"

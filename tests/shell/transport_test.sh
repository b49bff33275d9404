#!/usr/bin/env bash
# The window's transport, driven through the real web view with a scripted core (shell_probe.cpp)
# and a probe page: calls and answers, refusals, queued events, the page policy, the file dialog.
#
# usage: transport_test.sh <pluvara_shell_probe>
source "$(dirname "$0")/gui_lib.sh"
probe=$1

start_xvfb
inspector=$(free_port)
PLUVARA_AUTOMATION=1 WEBKIT_INSPECTOR_SERVER="127.0.0.1:$inspector" "$probe" >"$WORK/app.log" 2>&1 &
APP_PID=$!
win=$(wait_window "Pluvara shell probe" 60) || fail "the probe window did not appear"
start_driver "$inspector"
wait_for 20 js_true 'return window.__probeLoaded === true' || fail "probe page did not load"

# The page's own module script ran; the inline script and the frame were refused by the policy.
expect_eq "location" "$(js 'return location.href')" '"app://pluvara/"'
expect_eq "style sheet applied" \
  "$(js 'return getComputedStyle(document.getElementById("state")).color')" '"rgb(1, 2, 3)"'
expect_eq "inline script blocked" "$(js 'return window.__inlineRan === undefined')" true
sleep 1
expect_eq "frame blocked" "$(js 'return window.__frameRan === undefined')" true

# An event emitted at start-up waits until the page says it listens, then arrives once.
expect_eq "event held before ready" "$(js 'return window.__events.length')" 0
expect_eq "ready answers null" "$(js_async 'window.__call("__ready", []).then(done)')" '["ok","null"]'
wait_for 5 js_true 'return window.__events.length === 1' || fail "queued event not delivered"
expect_eq "queued event" "$(js 'return window.__events')" '[["probe:early",[1,"一"]]]'

# Values come back as their JSON text, errors as their text; arguments arrive unchanged.
expect_eq "echo" "$(js_async 'window.__call("Echo", [1, "二", {a: null, b: [true]}, -2.5]).then(done)')" \
  '["ok","[1,\"二\",{\"a\":null,\"b\":[true]},-2.5]"]'
expect_eq "error text" "$(js_async 'window.__call("Fail", ["镜户不存在"]).then(done)')" \
  '["error","镜户不存在"]'
expect_eq "unanswered call rejects" "$(js_async 'window.__call("Drop", []).then(done)')" \
  '["error","调用未得到答复"]'
expect_eq "malformed call" \
  "$(js_async 'window.webkit.messageHandlers.pluvara.postMessage({args: []}).then(v => done(["ok", v]), e => done(["error", e.message]))')" \
  '["error","无效的调用: 缺少操作名"]'

# Calls overlap: one that waits does not hold up others, and each settles with its own value.
expect_eq "overlapping calls" "$(js_async '
  const order = [];
  const waiting = window.__call("Wait", ["waited"]).then(r => { order.push("wait"); return r; });
  window.__call("Echo", ["fast"])
    .then(r => { order.push("echo"); return window.__call("Release", []).then(() => r); })
    .then(echo => waiting.then(w => done([order, echo, w])))')" \
  '[["echo","wait"],["ok","[\"fast\"]"],["ok","\"waited\""]]'

# Events from a worker thread reach the ready page in order.
js_async 'window.__call("Emit", ["browser:download-progress", [42]]).then(() => window.__call("Emit", ["browser:download-progress", [-1]])).then(done)' >/dev/null
wait_for 5 js_true 'return window.__events.length === 3' || fail "events not delivered"
expect_eq "events in order" "$(js 'return window.__events.slice(1)')" \
  '[["browser:download-progress",[42]],["browser:download-progress",[-1]]]'

# The page's origin is secure, so the clipboard API is offered and works.
expect_eq "clipboard" \
  "$(js_async 'navigator.clipboard.writeText("浏览器路径").then(() => navigator.clipboard.readText()).then(done, e => done(String(e)))')" \
  '"浏览器路径"'

# Nothing but the app's own origin: navigations elsewhere and new windows are refused.
js 'location.href = "http://127.0.0.1:9/elsewhere"; return 0' >/dev/null
sleep 1
expect_eq "navigation refused" "$(js 'return location.href')" '"app://pluvara/"'
expect_eq "window.open refused" "$(js 'return window.open("app://pluvara/") === null')" true

# The open-file dialog: the worker waits while the user types a path; cancelling gives "".
touch "$WORK/EXT.ZIP"
js 'window.__picked = null; window.__call("OpenFile", []).then(r => window.__picked = r); return 0' >/dev/null
dialog=$(wait_window "选择扩展包" 20) || fail "the file dialog did not open"
focus_window "$dialog" || fail "the file dialog never took the focus"
# Keys sent before the dialog's widgets are realized are dropped (slow under sanitizers).
sleep 1
xdotool key --clearmodifiers ctrl+l
xdotool type --delay 20 "$WORK/EXT.ZIP"
# The location entry's completion may swallow the first Return.
for _ in $(seq 20); do
  sleep 0.5
  js_true 'return window.__picked !== null' && break
  xdotool key Return
done
wait_for 10 js_true 'return window.__picked !== null' || fail "the dialog gave no answer"
expect_eq "chosen file" "$(js 'return window.__picked')" "$(jq -c -n --arg p "$WORK/EXT.ZIP" '["ok", ($p | tojson)]')"

js 'window.__picked = null; window.__call("OpenFile", []).then(r => window.__picked = r); return 0' >/dev/null
dialog=$(wait_window "选择扩展包" 20) || fail "the file dialog did not open again"
focus_window "$dialog" || fail "the file dialog never took the focus"
xdotool key Escape
wait_for 10 js_true 'return window.__picked !== null' || fail "cancel gave no answer"
expect_eq "cancelled dialog" "$(js 'return window.__picked')" '["ok","\"\""]'

# The save dialog proposes a name; the user's typed path comes back, the file is not made.
js 'window.__picked = null; window.__call("SaveFile", []).then(r => window.__picked = r); return 0' >/dev/null
dialog=$(wait_window "导出镜户" 20) || fail "the save dialog did not open"
focus_window "$dialog" || fail "the save dialog never took the focus"
sleep 1
xdotool key --clearmodifiers ctrl+a
# ASCII only: xdotool types other characters by remapping a key on the fly, which Xvfb at times
# drops, so the test would measure xdotool rather than the dialog.
saved="$WORK/saved.json"
xdotool type --delay 20 "$saved"
for _ in $(seq 20); do
  sleep 0.5
  js_true 'return window.__picked !== null' && break
  xdotool key Return
done
wait_for 10 js_true 'return window.__picked !== null' || fail "the save dialog gave no answer"
expect_eq "file to save" "$(js 'return window.__picked')" "$(jq -c -n --arg p "$saved" '["ok", ($p | tojson)]')"
[ ! -e "$saved" ] || fail "the save dialog made the file itself"

# Closing the window ends the program with status 0, even with a call still running.
js 'window.__call("Hang", []); return 0' >/dev/null
kill "$DRIVER_PID" 2>/dev/null || true
DRIVER_PID=""
close_and_wait "$win" "$APP_PID"
APP_PID=""
expect_eq "exit status" "$EXIT_STATUS" 0
echo "PASS"

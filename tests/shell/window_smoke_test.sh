#!/usr/bin/env bash
# The whole program in a real window: title and size, the data directory it creates, an avatar
# stored beside it reaching the page through the core, and a clean exit when the window closes.
#
# usage: window_smoke_test.sh <pluvara>
source "$(dirname "$0")/gui_lib.sh"
app=$1
title="Pluvara · 浏览器多开器"

start_xvfb
export APPDATA="$WORK/appdata"
inspector=$(free_port)
PLUVARA_AUTOMATION=1 WEBKIT_INSPECTOR_SERVER="127.0.0.1:$inspector" "$app" >"$WORK/app.log" 2>&1 &
APP_PID=$!
win=$(wait_window "$title" 60) || fail "no window titled $title"
echo "ok: window titled $title"

geometry=$(xwininfo -id "$win" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
expect_eq "initial size" "$geometry" "1080x720"
expect_eq "minimum size" "$(xprop -id "$win" WM_NORMAL_HINTS | grep -o 'minimum size: [0-9]* by [0-9]*')" \
  "minimum size: 900 by 600"

# Start-up made the data directory and the database with its schema.
db="$APPDATA/pluvara/data.db"
has_tables() { [ "$(sqlite3 "$db" "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('avatars', 'plugins', 'settings')")" = 3 ]; }
wait_for 20 has_tables || fail "data.db with its three tables did not appear"
expect_eq "avatars columns" "$(sqlite3 "$db" "SELECT group_concat(name, ',') FROM pragma_table_info('avatars')")" \
  "id,name,emoji,proxy_type,proxy_host,proxy_port,proxy_user,proxy_pass,ua,resolution,timezone,language,startup_urls,plugin_ids,user_data_dir,debug_port,status,show_title,created_at"
for dir in profiles browser extensions; do
  [ -d "$APPDATA/pluvara/$dir" ] || fail "missing $dir in the data directory"
done

# An avatar stored beside the running program shows up in its page at the next refresh.
name="烟雾测试镜户-$RANDOM"
sqlite3 -cmd ".timeout 5000" "$db" \
  "INSERT INTO avatars (id, name, emoji, created_at) VALUES ('00000000-0000-4000-8000-000000000001', '$name', '🐼', 1700000000)"
start_driver "$inspector"
shows_name() { [ "$(js "return document.body.innerText.includes('$name')")" = true ]; }
wait_for 30 shows_name || fail "the page never showed the stored avatar: $(js 'return document.body.innerText')"
echo "ok: the page shows the stored avatar"

# The status bar names the same release as the program: "Pluvara 0.2.0" gives "Pluvara v0.2".
release=$("$app" --version | sed -nE 's/^Pluvara ([0-9]+[.][0-9]+)[.][0-9]+$/\1/p')
[ -n "$release" ] || fail "unexpected --version output: $("$app" --version)"
expect_eq "status bar version" "$(js "return document.body.innerText.includes('Pluvara v$release · 数据完全本地')")" true

# The page is on screen, not only in the DOM: a blank window has a handful of colours, text and
# icons bring many. The web process may paint a little after the DOM is ready.
mkdir -p "$SCREENSHOT_DIR"
shot="$SCREENSHOT_DIR/desktop.png"
painted() {
  import -window root "$shot" && [ "$(convert "$shot" -format %k info:)" -gt 50 ]
}
wait_for 60 painted || fail "the window shows no page (screenshot: $shot)"
echo "ok: the page is painted; screenshot: $shot"

kill "$DRIVER_PID" 2>/dev/null || true
DRIVER_PID=""
close_and_wait "$win" "$APP_PID"
APP_PID=""
expect_eq "exit status after closing the window" "$EXIT_STATUS" 0
# The store was closed, not damaged: the avatar is still there.
expect_eq "avatar kept" "$(sqlite3 "$db" "SELECT name FROM avatars")" "$name"
echo "PASS"

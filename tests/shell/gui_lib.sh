# Shared by the window tests: a private X display, a private data directory, WebDriver helpers.
# Every helper fails the test (exit 1) with a message rather than hang.

set -euo pipefail
# A command that stops the test under set -e says where it was.
trap 'echo "FAIL: line $LINENO of ${BASH_SOURCE[0]}: $BASH_COMMAND" >&2' ERR

WORK=$(mktemp -d "${TMPDIR:-/tmp}/pluvara-gui.XXXXXX")
XVFB_PID=""
APP_PID=""
DRIVER_PID=""

cleanup() {
  for pid in "$DRIVER_PID" "$APP_PID" "$XVFB_PID"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  done
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for f in "$WORK"/*.log; do
    [ -s "$f" ] && { echo "--- $f" >&2; tail -n 30 "$f" >&2; }
  done
  exit 1
}

# WebKit as root under Xvfb: no sandbox, software rendering. Data stays in the work dir.
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
export LIBGL_ALWAYS_SOFTWARE=1
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_CACHE_HOME="$WORK/home/.cache"
export XDG_DATA_HOME="$WORK/home/.local/share" XDG_RUNTIME_DIR="$WORK/runtime"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
export NO_AT_BRIDGE=1 GTK_A11Y=none

start_xvfb() {
  # Two servers starting at once can pick the same free display number: the loser fails to
  # listen, while a client check still succeeds against the winner's server. So one server
  # starts at a time on this machine, holding a lock until its display answers; the lock's
  # descriptor is not handed to the server, which would keep it locked for its whole life.
  exec 8>"${TMPDIR:-/tmp}/pluvara-xvfb.lock"
  flock -w 120 8 || fail "another test held the Xvfb start lock for 2 minutes"
  for _ in 1 2 3 4 5; do
    : >"$WORK/display"
    exec 9>"$WORK/display"
    Xvfb -displayfd 9 -screen 0 1280x800x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 8>&- &
    XVFB_PID=$!
    exec 9>&-
    for _ in $(seq 100); do
      [ -s "$WORK/display" ] && break
      sleep 0.1
    done
    if [ -s "$WORK/display" ]; then
      export DISPLAY=":$(head -n1 "$WORK/display")"
      if wait_for 5 xdotool getdisplaygeometry && kill -0 "$XVFB_PID" 2>/dev/null; then
        exec 8>&-
        return
      fi
    fi
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
  done
  exec 8>&-
  fail "Xvfb did not start"
}

# A TCP port nobody listens on right now, below the range the system hands out to outgoing
# connections: a port a closed client connection still holds (TIME_WAIT) refuses connections yet
# cannot be listened on, and the tests make many such connections.
free_port() {
  local port low
  low=$(cut -f1 /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || echo 32768)
  [ "$low" -gt 21000 ] 2>/dev/null || low=32768
  for _ in $(seq 50); do
    port=$((20000 + RANDOM % (low - 20000)))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
  fail "no free port"
}

# wait_for <seconds> <command...>: runs the command until it succeeds.
wait_for() {
  local limit=$1
  shift
  local end=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.2
  done
}

# The id of the window whose title is exactly $1; fails while there is none. A search can also
# fail when some other window vanishes while it is being looked at, so callers retry.
window_id() {
  local ids
  ids=$(xdotool search --name "^$1\$" 2>/dev/null) || return 1
  [ -n "$ids" ] || return 1
  head -n1 <<<"$ids"
}

# wait_window <title> <seconds>: prints the window's id once it exists.
wait_window() {
  local end=$((SECONDS + $2)) id
  while :; do
    if id=$(window_id "$1"); then
      echo "$id"
      return 0
    fi
    [ $SECONDS -lt $end ] || return 1
    sleep 0.2
  done
}

# Gives window $1 the keyboard focus; a window found by its title may not be mapped yet.
focus_window() {
  focused() { xdotool windowfocus "$1" && [ "$(xdotool getwindowfocus)" = "$1" ]; }
  wait_for 10 focused "$1"
}

# Starts WebKitWebDriver against the program's inspector port and opens a session on its view.
start_driver() {
  local target_port=$1
  DRIVER_PORT=$(free_port)
  WebKitWebDriver --port="$DRIVER_PORT" --target="127.0.0.1:$target_port" >"$WORK/driver.log" 2>&1 &
  DRIVER_PID=$!
  local answer=""
  for _ in $(seq 50); do
    answer=$(curl -s -m 20 -X POST -d '{"capabilities":{"alwaysMatch":{}}}' \
      "http://127.0.0.1:$DRIVER_PORT/session" 2>/dev/null || true)
    SESSION=$(jq -r '.value.sessionId // empty' <<<"$answer" 2>/dev/null || true)
    [ -n "$SESSION" ] && return
    sleep 0.2
  done
  fail "no WebDriver session: $answer"
}

# js <script>: runs script in the page (it may use `return`), prints the JSON of its value.
js() {
  curl -s -m 30 -X POST -d "$(jq -n --arg s "$1" '{script: $s, args: []}')" \
    "http://127.0.0.1:$DRIVER_PORT/session/$SESSION/execute/sync" | jq -c '.value'
}

# js_true <script>: succeeds when the script's value is true (for wait_for, which reruns it).
js_true() {
  [ "$(js "$1")" = true ]
}

# js_async <script>: the script ends by calling done(value); prints the JSON of that value.
js_async() {
  curl -s -m 60 -X POST -d "$(jq -n --arg s "const done = arguments[0]; $1" '{script: $s, args: []}')" \
    "http://127.0.0.1:$DRIVER_PORT/session/$SESSION/execute/async" | jq -c '.value'
}

# expect_eq <what> <actual> <expected>
expect_eq() {
  [ "$2" = "$3" ] || fail "$1: got $2, want $3"
  echo "ok: $1"
}

# Closes the window as the window manager would; the program's exit status lands in EXIT_STATUS.
close_and_wait() {
  local id=$1 pid=$2
  "$CLOSE_WINDOW" "$id" || fail "could not send the close request"
  local end=$((SECONDS + 20))
  while kill -0 "$pid" 2>/dev/null; do
    [ $SECONDS -lt $end ] || fail "the program did not end after its window was closed"
    sleep 0.2
  done
  EXIT_STATUS=0
  wait "$pid" || EXIT_STATUS=$?
}

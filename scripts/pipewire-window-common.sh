# Shared by the real-window tests on the private PipeWire server; sourced, not run. The caller
# defines fail() and $work (a scratch folder), and may set $daemon_pid and $manager_pid.

wait_for() { # seconds, then a command that succeeds when ready
  local limit=$1
  shift
  local end=$((SECONDS + limit))
  until "$@"; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.2
  done
}

node_id() { pw-dump | python3 -c "
import json, sys
for o in json.load(sys.stdin):
    if o.get('type') == 'PipeWire:Interface:Node' and o['info']['props'].get('node.name') == sys.argv[1]:
        print(o['id'])" "$1"; }

has_default_sink() { pw-metadata -n default 0 default.audio.sink | grep -q 'value:'; }

# A private Xvfb for the application's window; sets DISPLAY and xvfb_pid.
start_xvfb() {
  command -v Xvfb >/dev/null || fail "Xvfb is missing"
  command -v xdotool >/dev/null || fail "xdotool is missing"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  wait_for 10 test -s "$work/display" || fail "Xvfb did not start"
  export DISPLAY=":$(head -n1 "$work/display")"
  unset WAYLAND_DISPLAY QT_QPA_PLATFORM
}

stop() { # pid: TERM, then KILL
  [ -n "$1" ] || return 0
  kill -TERM "$1" 2>/dev/null || return 0
  for _ in $(seq 1 30); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# The server goes: the daemon scripts/with-pipewire started, or the one started here. With
# "crash" it is killed as a crash ends it, with no goodbye to its clients.
kill_server() {
  local signal=TERM
  [ "${1:-}" = crash ] && signal=KILL
  if [ -n "${daemon_pid:-}" ]; then
    stop "$manager_pid"; manager_pid=""
    kill -"$signal" "$daemon_pid" 2>/dev/null || true
    stop "$daemon_pid"; daemon_pid=""
  else
    local first=${VESSIK_TEST_PIPEWIRE_PID:?run through scripts/with-pipewire}
    kill -"$signal" "$first"
    # Not our child: ended once gone or a zombie. A daemon still on its way out holds the
    # server's lock, and the next one would quit at once.
    for _ in $(seq 1 50); do ended "$first" && break; sleep 0.1; done
  fi
}

ended() { ! kill -0 "$1" 2>/dev/null || [ "$(ps -o stat= -p "$1" | cut -c1)" = Z ]; }

start_server() {
  pipewire >>"$work/servers.log" 2>&1 &
  daemon_pid=$!
  wait_for 10 pw-cli info 0 >/dev/null 2>&1 || fail "the new server did not answer"
  wireplumber >>"$work/servers.log" 2>&1 &
  manager_pid=$!
  wait_for 15 has_default_sink || fail "the new server chose no default output"
}

# The card sits under the top bar; its button is the only accent-coloured text there.
# card_button [screenshot]: where that button is, from a fresh screenshot of the window.
card_button() {
  local file=${1:-$work/card.png}
  "$shot" grab "$wid" "$file" >/dev/null && "$shot" find-accent "$file" 56 200
}
card_shown() { card_button "$@" >/dev/null; }
# Clicks the card's button; fails when no card shows one.
press_card_button() {
  local x y
  read -r x y < <(card_button) || return 1
  xdotool mousemove --window "$wid" "$x" "$y" click 1
}

# Shared by the real-window tests on the private PipeWire server; sourced, not run. The caller
# defines fail() and $work (a scratch folder), and may set $daemon_pid and $manager_pid.

. "$(dirname "${BASH_SOURCE[0]}")/window-common.sh" # wait_for, start_xvfb

node_id() { pw-cli ls Node 2>/dev/null | awk -v name="\"$1\"" '
  $1 == "id" { id = $2; sub(",", "", id) }
  $1 == "node.name" && $3 == name { print id }'; }

has_default_sink() { pw-metadata -n default 0 default.audio.sink | grep -q 'value:'; }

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

# pw-play with its arguments; returns once it has played. Debian 12's pw-play now and then
# stays in its drain for good on a loaded machine once it has handed on the file's last frame
# ("drain start"): one still there 5 s later is stopped and named as the tool's hang, and the
# caller judges the mixer by what it recorded. One that never reaches its file's end within
# `limit` seconds fails.
play_file() { # limit, pw-play's arguments
  local limit=$1 said pid ticks=0 drained=""
  shift
  said=$(mktemp "$work/player.XXXXXX")
  stdbuf -oL pw-play -v "$@" >"$said" 2>&1 &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    [ -z "$drained" ] && grep -q "drain start" "$said" && drained=$ticks
    if [ -n "$drained" ] && [ $((ticks - drained)) -ge 50 ]; then
      stop "$pid"
      echo "pw-play hung after its file played (a fault of the test server's tool, not the mixer): stopped" >&2
      return 0
    fi
    if [ -z "$drained" ] && [ "$ticks" -ge $((limit * 10)) ]; then
      stop "$pid"
      echo "pw-play did not reach its file's end in $limit s" >&2
      return 1
    fi
    sleep 0.1
    ticks=$((ticks + 1))
  done
  wait "$pid" || { cat "$said" >&2; return 1; }
}

# Faults of Debian 12's server (PipeWire 0.3.65, WirePlumber 0.4.13) that no mixer causes: a
# session manager killed before it has chosen a default output, or once it has handled a node
# or a stream, leaves a daemon whose next session managers never link a new stream, and the
# daemon has segfaulted soon after session manager restarts. So a session manager is killed
# only once it is ready, and a failure says when the server failed by itself.
server_fault() { # the end of a failure's message; nothing while the server serves
  local daemon=${daemon_pid:-${VESSIK_TEST_PIPEWIRE_PID:-}}
  if [ -n "$daemon" ] && ended "$daemon"; then
    echo "; the PipeWire daemon ended by itself: a fault of the server, not of the mixer"
  elif [ -n "${manager_pid:-}" ] && ended "$manager_pid"; then
    echo "; the session manager ended by itself: a fault of the server, not of the mixer"
  fi
}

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
# An open menu is a window of its own, shown beside the main one.
menu_open() { xdotool search --onlyvisible --class vessik 2>/dev/null | grep -qvx "$wid"; }
# Opens the interface menu at the bar's right end and waits until it shows, so the keys that
# follow reach it; fails when it does not open.
open_interface_menu() {
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  xdotool mousemove --window "$wid" $((WIDTH - 40)) 32 click 1
  wait_for 10 menu_open
}
# Clicks the card's button; fails when no card shows one.
press_card_button() {
  local x y
  read -r x y < <(card_button) || return 1
  xdotool mousemove --window "$wid" "$x" "$y" click 1
}

# --- The desktop tests' interfaces, mixer and settings file. They use $app (the binary),
# $settings (its settings file) and $work/app.log (the running mixer's log).

# An interface as a desktop's session manager makes one: four outputs, its ports from
# WirePlumber; linear_volume (optional) is its own level, set once the ports are there.
make_interface() { # uid [linear_volume]
  pw-cli create-node adapter "{ factory.name = support.null-audio-sink node.name = $1
    node.description = \"$1\" media.class = Audio/Sink
    audio.position = [ AUX0 AUX1 AUX2 AUX3 ] object.linger = true }" >/dev/null
  [ -n "${2:-}" ] || return 0
  wait_for 10 has_ports "$1" || return 1
  pw-cli set-param "$(node_id "$1")" Props "{ channelVolumes = [ $2 $2 $2 $2 ] }" >/dev/null
}
destroy_interface() { pw-cli destroy "$(node_id "$1")" >/dev/null; }
# An interface is there once its four playback ports are.
has_ports() { [ "$(pw-link -i 2>/dev/null | grep -c "^$1:playback_AUX")" -eq 4 ]; }
# wpctl shows the cube root of the node's linear level.
volume_is() { wpctl get-volume "$(node_id "$1")" | grep -q "^Volume: $2"; }

# The system's Python for the settings file's readers: a shim found first on the PATH can
# take seconds to start on a loaded machine.
python3() { /usr/bin/python3 "$@"; }
# A value of the settings file, as Python prints it.
saved() { python3 -c "
import json, sys
print(json.load(open(sys.argv[1])).get(sys.argv[2]))" "$settings" "$1"; }
# The borrowed volumes a settings file holds, as "uid#channel=value" lines.
borrowed() { python3 -c "
import json, sys
for k, v in sorted(json.load(open(sys.argv[1])).get('borrowedVolumes', {}).items()):
    print('%s=%.2f' % (k, v))" "${1:-$settings}"; }
# The four entries of one interface at one level, as borrowed prints them.
entries() { for n in 1 2 3 4; do echo "$1#$n=$2"; done; }

count() { grep -c -- "$1" "${2:-$work/app.log}" || true; }
running_on() { sed -n 's/^  output      //p' "$work/app.log" | tail -n1; }
runs_on() { case "$(running_on)" in "$1 "*) return 0 ;; esac; return 1; }
# Starts the mixer with a fresh log; sets app_pid and wid.
launch() {
  # Emptied here, not by the launch's own redirection: that runs in the child, and a wait
  # that comes first would read the last run's lines.
  : >"$work/app.log"
  "$app" 2>"$work/app.log" &
  app_pid=$!
  wait_for 30 grep -q "settings loaded from" "$work/app.log" || fail "the mixer did not start"
  # Shown, not only made: a click before it is mapped reaches no control.
  wait_for 10 xdotool search --onlyvisible --name '^vessik$' >"$work/wid" 2>/dev/null || fail "no window titled vessik"
  wid=$(head -n1 "$work/wid")
}
# Waits until the log holds more lines matching a pattern than it did.
more_than() { # seconds pattern before
  wait_for "$1" sh -c "[ \$(grep -c -- '$2' '$work/app.log') -gt $3 ]"
}
# The helper that outlives the mixer of that pid and gives back what its end left on record.
helper_of() { pgrep -P "$1" -f -- --give-back-after-exit || true; }
# SIGKILL of the mixer and its helper at once, as a killed session or a power cut ends them:
# the file keeps what the end left, for the next launch.
kill_app() {
  local helper
  helper=$(helper_of "$app_pid")
  kill -KILL "$app_pid" $helper
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
}
quit_app() { # SIGTERM, and a clean end
  kill -TERM "$app_pid"
  local status=0
  wait "$app_pid" || status=$?
  app_pid=""
  return $status
}

# Shared by the real-window tests; sourced, not run. The caller defines fail() and $work (a
# scratch folder); what is started here sets the pid variables its cleanup stops
# (xvfb_pid, wm_pid, bus_pid).

wait_for() { # seconds, then a command that succeeds when ready
  local limit=$1
  shift
  local end=$((SECONDS + limit))
  until "$@"; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.2
  done
}

# A private Xvfb for the application's window; sets DISPLAY and xvfb_pid.
start_xvfb() { # [width x height]
  command -v Xvfb >/dev/null || fail "Xvfb is missing (scripts/install-deps installs it)"
  command -v xdotool >/dev/null || fail "xdotool is missing (scripts/install-deps installs it)"
  Xvfb -displayfd 3 -screen 0 "${1:-1280x1024}x24" -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  wait_for 10 test -s "$work/display" || fail "Xvfb did not start"
  export DISPLAY=":$(head -n1 "$work/display")"
  unset WAYLAND_DISPLAY QT_QPA_PLATFORM
}

# A window manager that frames the window and gives it the focus (openbox), its own settings
# kept in the work folder; sets wm_pid.
start_window_manager() {
  command -v openbox >/dev/null || fail "openbox is missing (scripts/install-deps installs it)"
  command -v xprop >/dev/null || fail "xprop is missing (scripts/install-deps installs x11-utils)"
  mkdir -p "$work/wm"
  XDG_CONFIG_HOME="$work/wm" openbox >"$work/wm.log" 2>&1 &
  wm_pid=$!
  wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
  wait_for 10 wm_running || fail "openbox did not start"
}

# A private accessibility bus on the session bus the script runs in (dbus-run-session); sets
# bus_pid. Asked whether the name is taken, the session bus starts no second launcher.
start_accessibility_bus() {
  local launcher=/usr/libexec/at-spi-bus-launcher
  [ -x "$launcher" ] || fail "at-spi-bus-launcher is missing (scripts/install-deps installs at-spi2-core)"
  /usr/bin/python3 -c 'import pyatspi' 2>/dev/null || fail "pyatspi is missing (scripts/install-deps installs python3-pyatspi)"
  unset AT_SPI_BUS_ADDRESS
  "$launcher" --launch-immediately 2>"$work/bus.log" &
  bus_pid=$!
  bus_ready() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null | grep -q 'boolean true'
  }
  wait_for 10 bus_ready || fail "the accessibility bus did not start"
}

stop_accessibility_bus() {
  [ -n "${bus_pid:-}" ] || return 0
  # The launcher's own accessibility bus goes with it; its registry with that bus.
  local children
  children=$(pgrep -P "$bus_pid" || true)
  kill -TERM "$bus_pid" 2>/dev/null || true
  for c in $children; do kill -TERM "$c" 2>/dev/null || true; done
  wait "$bus_pid" 2>/dev/null || true
  bus_pid=""
}

# Runs the rest of the calling script inside a private session bus that goes when it ends.
in_private_session_bus() { # "$0" "$@" of the caller
  [ -n "${VESSIK_A11Y_SESSION:-}" ] && return 0
  command -v dbus-run-session >/dev/null || fail "dbus-run-session is missing (scripts/install-deps installs it)"
  export VESSIK_A11Y_SESSION=1
  exec dbus-run-session -- bash "$@"
}

#!/usr/bin/env bash
# Runs a command inside a private desktop session: Xvfb with openbox, a private D-Bus session
# bus and an unlocked gnome-keyring, with HOME and the XDG folders in a temporary directory.
# Usage: scripts/with-session.sh COMMAND [ARGS...]
set -euo pipefail

if [[ -z "${WRENLY_SESSION_INNER:-}" ]]; then
  export WRENLY_SESSION_ROOT
  WRENLY_SESSION_ROOT=$(mktemp -d /tmp/wrenly-session-XXXXXX)
  trap 'rm -rf "$WRENLY_SESSION_ROOT"' EXIT
  export HOME="$WRENLY_SESSION_ROOT/home" XDG_DATA_HOME="$WRENLY_SESSION_ROOT/home/.local/share" \
    XDG_CACHE_HOME="$WRENLY_SESSION_ROOT/home/.cache" XDG_CONFIG_HOME="$WRENLY_SESSION_ROOT/home/.config" \
    XDG_RUNTIME_DIR="$WRENLY_SESSION_ROOT/run"
  mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  unset WAYLAND_DISPLAY
  export XDG_SESSION_TYPE=x11 NO_AT_BRIDGE=1 GTK_A11Y=none
  export WRENLY_SESSION_INNER=1
  # A free display number.
  for n in $(seq 90 140); do
    [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] || { disp=$n; break; }
  done
  export DISPLAY=":$disp"
  Xvfb "$DISPLAY" -screen 0 1920x1080x24 -nolisten tcp >"$WRENLY_SESSION_ROOT/xvfb.log" 2>&1 &
  xvfb_pid=$!
  trap 'kill $xvfb_pid 2>/dev/null || true; rm -rf "$WRENLY_SESSION_ROOT"' EXIT
  for _ in $(seq 1 100); do [[ -e /tmp/.X11-unix/X$disp ]] && break; sleep 0.05; done
  status=0
  dbus-run-session -- "$0" "$@" || status=$?
  exit $status
fi

# Inside the session bus.
echo -n "wrenly-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1 || true
openbox >/dev/null 2>&1 &
wm_pid=$!
trap 'kill $wm_pid 2>/dev/null || true' EXIT
sleep 0.3
"$@"

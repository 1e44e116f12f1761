#!/bin/sh
# Runs a command inside a private D-Bus session bus with an unlocked gnome-keyring (Secret
# Service only), in a throwaway HOME, so no real keyring is touched and no prompt can appear.
#   tests/native/with_keyring.sh <command> [args...]
# The command sees WRENLY_TEST_KEYRING=1; tests that need the Secret Service skip without it.
set -eu

if [ "$#" -eq 0 ]; then
  echo "usage: $0 <command> [args...]" >&2
  exit 2
fi
for tool in dbus-run-session gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$0: $tool is not installed" >&2
    exit 2
  fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/wrenly-keyring-XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM
mkdir -p "$scratch/home" "$scratch/runtime"
chmod 700 "$scratch/home" "$scratch/runtime"

# A display would let the keyring ask for a password in a dialog and block the caller.
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime"
export XDG_DATA_HOME="$scratch/home/.local/share" XDG_CONFIG_HOME="$scratch/home/.config"
export XDG_CACHE_HOME="$scratch/home/.cache"

status=0
dbus-run-session -- sh -c '
  eval "$(printf "%s" wrenly-test-keyring | gnome-keyring-daemon --unlock --components=secrets)"
  export WRENLY_TEST_KEYRING=1
  "$@"
' wrenly-keyring "$@" || status=$?
exit "$status"

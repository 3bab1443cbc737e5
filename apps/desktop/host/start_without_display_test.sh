#!/bin/sh
# The program started with no display: the fatal text on stderr, a failing exit status, and
# nothing created in the data directory.
app=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
env -u DISPLAY -u WAYLAND_DISPLAY OSTREL_DATA_DIR="$work/data" "$app" >"$work/out" 2>"$work/err"
rc=$?
cat "$work/err"
[ "$rc" -ne 0 ] || { echo "exit status was 0"; exit 1; }
grep -qx 'error while running the Ostrel application: cannot open the display' "$work/err" || { echo "no fatal text"; exit 1; }
[ ! -e "$work/data" ] || { echo "the data directory was created"; exit 1; }

#!/bin/sh
# The program run by an unprivileged user on a data directory that is not that user's own
# (another user's, or one that every user can write): the reason on stderr, a failing exit
# status, and nothing in the folder read, changed or followed. Needs root to act as `nobody`.
app=$1
if [ "$(id -u)" != 0 ] || ! command -v setpriv >/dev/null; then
    echo "skipped: needs root and setpriv to run the program as another user"
    exit 77
fi
# Under /tmp, and the program copied there: the other user must reach both (a checkout or a
# temporary folder below a private home would not do).
work=$(mktemp -d /tmp/ostrel-foreign-XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
cp "$app" "$work/ostrel" && chmod 755 "$work/ostrel" && app="$work/ostrel"
mkdir -m 700 "$work/tmp" && chown 65534:65534 "$work/tmp"
failed=0

# $1: the folder's name, $2: its mode, $3: its owner, $4: the expected refusal ("" = none).
check() {
    dir="$work/$1"
    mkdir "$dir" && chmod "$2" "$dir" && chown "$3" "$dir"
    # What the other user left there: a tree with commands, and a logs link into their folder.
    printf '{"nodes":[]}' >"$dir/connections.json"
    mkdir -p "$work/their-logs" && ln -s "$work/their-logs" "$dir/logs"
    before=$(ls -la "$dir"; ls -la "$work/their-logs")
    setpriv --reuid=65534 --regid=65534 --clear-groups \
        env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR HOME="$work/tmp" TMPDIR="$work/tmp" \
        OSTREL_DATA_DIR="$dir" "$app" >"$work/out" 2>"$work/err"
    rc=$?
    if [ -n "$4" ]; then
        expected="the data directory $dir $4; Ostrel does not use it"
    else
        expected="error while running the Ostrel application: cannot open the display"
    fi
    if [ "$rc" -ne 1 ] || ! grep -qxF "$expected" "$work/err"; then
        echo "$1: status $rc, stderr:"; cat "$work/err"; echo "expected: $expected"; failed=1
    fi
    if [ "$before" != "$(ls -la "$dir"; ls -la "$work/their-logs")" ]; then
        echo "$1: the folder was changed"; failed=1
    fi
}

check theirs 700 0:0 "belongs to another user"
check theirs-open 777 0:0 "belongs to another user"
check own-open 777 65534:65534 "can be written by every user"
check own-sticky 1777 65534:65534 "can be written by every user"
# The user's own private folder passes (and the start then ends for want of a display).
check own 700 65534:65534 ""
exit $failed

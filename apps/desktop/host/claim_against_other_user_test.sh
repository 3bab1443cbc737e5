#!/bin/sh
# Two starts of the real program by one user (`nobody`), from two runtime folders, on a data
# directory whose nearest folder is shared (/tmp/…/shared/x/data, x not yet made), after another
# user (root) made, locked or filled the claim file an earlier version used there: the second
# start still meets the first and ends, and the other user's file is left as it was. Needs root
# (to act as both users), setpriv and Xvfb.
app=$1
if [ "$(id -u)" != 0 ] || ! command -v setpriv >/dev/null || ! command -v Xvfb >/dev/null ||
    ! command -v flock >/dev/null; then
    echo "skipped: needs root, setpriv, flock and Xvfb to run the program as another user"
    exit 77
fi
work=$(mktemp -d /tmp/ostrel-claim-XXXXXX)
xvfb=
first=
holder=
cleanup() {
    [ -n "$first" ] && kill -KILL "$first" 2>/dev/null
    [ -n "$holder" ] && kill -KILL "$holder" 2>/dev/null
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
# The program and its page extension where the other user can reach them.
cp "$app" "$work/ostrel" && cp -r "$(dirname "$app")/page-extension" "$work/" && chmod -R a+rX "$work"
mkdir -m 1777 "$work/shared"
for d in home run-a run-b; do mkdir -m 700 "$work/$d" && chown 65534:65534 "$work/$d"; done
# A display of its own that every local user may use.
exec 5>"$work/display"
Xvfb -displayfd 5 -ac -nolisten tcp -screen 0 1024x768x24 >/dev/null 2>&1 &
xvfb=$!
exec 5>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=":$(cat "$work/display")"
data="$work/shared/x/data"
key=$(printf %s "$data" | sha256sum | cut -c1-16)
planted="$work/shared/.ostrel-$key.lock"
failed=0

start() {  # $1: runtime folder; the program's pid in $!
    setpriv --reuid=65534 --regid=65534 --clear-groups \
        env -u WAYLAND_DISPLAY -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_STATE_HOME DISPLAY="$display" \
        HOME="$work/home" XDG_RUNTIME_DIR="$work/$1" OSTREL_DATA_DIR="$data" "$work/ostrel" \
        >/dev/null 2>>"$work/err" &
}

# $1: what the other user did first.
check() {
    rm -f "$planted"
    case $1 in
        made) : >"$planted" ;;
        locked)
            : >"$planted"
            (exec 6>>"$planted" && flock -n 6 && exec sleep 600) </dev/null >/dev/null 2>&1 &
            holder=$!
            ;;
        filled) printf '%s\n' "$work/shared/ostrel-$key.sock" >"$planted" ;;
    esac
    sleep 0.2
    before=$(ls -l --time-style=+ "$planted"; cat "$planted")
    : >"$work/err"
    start run-a
    first=$!
    # The first is up once it listens.
    for _ in $(seq 300); do [ -S "$work/run-a/ostrel/ostrel-$key.sock" ] && break; sleep 0.1; done
    start run-b
    second=$!
    for _ in $(seq 300); do kill -0 "$second" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$second" 2>/dev/null; then
        echo "$1: a second program runs on the same data directory"; failed=1
        kill -KILL "$second"
    else
        wait "$second"; rc=$?
        [ "$rc" -eq 0 ] || { echo "$1: the second start ended with $rc:"; cat "$work/err"; failed=1; }
    fi
    kill -0 "$first" 2>/dev/null || { echo "$1: the first program ended"; cat "$work/err"; failed=1; }
    [ "$before" = "$(ls -l --time-style=+ "$planted"; cat "$planted")" ] ||
        { echo "$1: the other user's file was changed"; failed=1; }
    kill -TERM "$first"; wait "$first"; first=
    [ -n "$holder" ] && { kill -KILL "$holder"; wait "$holder" 2>/dev/null; holder=; }
}

check made
check locked
check filled
exit $failed

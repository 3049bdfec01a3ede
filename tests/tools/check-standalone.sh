#!/usr/bin/env bash
# Starts the built Standalone application on the current X display as a person
# would, with an empty home folder: its window must appear under the plug-in's
# name, stay up, be captured to a PNG, and the program must end on SIGTERM.
#   check-standalone.sh ARTEFACTS SCREENSHOT.png
set -euo pipefail
artefacts=$1
screenshot=$2
name="Zorvel Daviru Talkbox Revuduvi"
app="$artefacts/Standalone/$name"
appear_timeout=30 # s until the window shows
alive_for=3       # s the program must stay up with its window shown
exit_timeout=5    # s to end after SIGTERM

fail() { echo "standalone: $*"; exit 1; }

[ -x "$app" ] || fail "missing Standalone program: $app"
for tool in xdpyinfo xwininfo xprop import identify; do
    command -v "$tool" > /dev/null || fail "needs $tool (scripts/install-deps installs it)"
done
[ -n "${DISPLAY:-}" ] || fail "no X display (DISPLAY is not set); run under xvfb-run or scripts/test"
timeout 10 xdpyinfo > /dev/null 2>&1 || fail "X display $DISPLAY does not answer"

home=$(mktemp -d)
log="$home/standalone.log"
pid=
cleanup() {
    if [ -n "$pid" ] && kill -0 "$pid" 2> /dev/null; then
        kill -KILL "$pid" 2> /dev/null || true
    fi
    rm -rf "$home"
}
trap cleanup EXIT

HOME="$home" XDG_CONFIG_HOME="$home/.config" "$app" < /dev/null > "$log" 2>&1 &
pid=$!

# Other GUI tests may show windows of the same name on this display: take the one of this process.
find_window() {
    local id
    for id in $(xwininfo -root -tree 2> /dev/null | grep -F "\"$name\"" | awk '{ print $1 }'); do
        if xprop -id "$id" _NET_WM_PID 2> /dev/null | grep -qx "_NET_WM_PID(CARDINAL) = $pid" \
            && xwininfo -id "$id" 2> /dev/null | grep -q "Map State: IsViewable"; then
            echo "$id"
            return 0
        fi
    done
    return 1
}

window=
deadline=$((SECONDS + appear_timeout))
while [ -z "$window" ]; do
    kill -0 "$pid" 2> /dev/null || { cat "$log"; wait "$pid" && rc=0 || rc=$?; fail "the program ended (status $rc) before its window showed"; }
    [ $SECONDS -lt $deadline ] || { cat "$log"; fail "no window named \"$name\" of process $pid within $appear_timeout s"; }
    window=$(find_window) || window=
    [ -n "$window" ] || sleep 0.2
done
geometry=$(xwininfo -id "$window" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')
echo "standalone: window $window \"$name\" ($geometry) of process $pid"

# Let it paint the faceplate, then capture the window as shown on the display.
sleep "$alive_for"
kill -0 "$pid" 2> /dev/null || { cat "$log"; fail "the program ended within $alive_for s of showing its window"; }
rm -f "$screenshot"
timeout 20 import -window "$window" "png:$screenshot" || fail "could not capture window $window"
read -r w h mean < <(identify -format '%w %h %[fx:mean]\n' "$screenshot")
echo "standalone: screenshot $screenshot (${w}x${h}, mean level $mean)"
[ "$w" -ge 480 ] && [ "$h" -ge 270 ] || fail "window capture is only ${w}x${h}"
awk -v m="$mean" 'BEGIN { exit !(m > 0.02) }' || fail "window capture is black (mean level $mean): nothing was drawn"

kill -TERM "$pid"
deadline=$((SECONDS + exit_timeout))
while kill -0 "$pid" 2> /dev/null; do
    [ $SECONDS -lt $deadline ] || { cat "$log"; fail "still running $exit_timeout s after SIGTERM"; }
    sleep 0.1
done
wait "$pid" && rc=0 || rc=$?
pid=
# 143: ended by the signal itself; 0: a handler closed the app. Anything else is a crash or an error.
[ "$rc" = 0 ] || [ "$rc" = 143 ] || { cat "$log"; fail "ended with status $rc after SIGTERM"; }
echo "standalone: ended on SIGTERM (status $rc)"
echo "standalone ok"

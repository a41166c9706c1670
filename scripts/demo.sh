#!/usr/bin/env bash
# The demo: velotra in this terminal, on a configuration of its own under
# .demo/, talking to the simulated modem, which connects the call to a login
# prompt and a shell on this machine. Ctrl-A then x ends it; the simulator is
# stopped and waited for, so nothing is left running.
#
#   DEMO_SKIP_SETUP=1   do not run scripts/setup.sh (already built)
#   DEMO_BUILD=DIR      the build directory holding velotra and modemsim
#   DEMO_DIR=DIR        where the demo keeps its state (default .demo/)
#
# Arguments go to velotra: "scripts/demo.sh -d 1" dials the first entry of
# the demo's dialing directory (demo/mkdialdir.sh) and logs in through its
# login script; the modem then does not dial by itself.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

if [ "${DEMO_SKIP_SETUP:-0}" != 1 ]; then
    # Only what the demo runs: the first screen comes sooner on a fresh machine.
    scripts/setup.sh --only velotra modemsim parleyer
fi
BUILD=${DEMO_BUILD:-$ROOT/build}
VELOTRA=$BUILD/velotra
MODEMSIM=$BUILD/modemsim
for p in "$VELOTRA" "$MODEMSIM"; do
    [ -x "$p" ] || { echo "demo: $p is missing (build first)" >&2; exit 1; }
done

DEMO=${DEMO_DIR:-$ROOT/.demo}
rm -rf "$DEMO"
mkdir -p "$DEMO/home" "$DEMO/lib" "$DEMO/lock"
sed -e "s|@DEMO@|$DEMO|g" -e "s|@BUILD@|$BUILD|g" -e "s|@ROOT@|$ROOT|g" \
    demo/velorc.dfl.in >"$DEMO/lib/velorc.dfl"
demo/mkdialdir.sh "$DEMO/home/.dialdir"
if [ $# -gt 0 ]; then
    printf 'pu minit            ~^MATZ^M\n' >"$DEMO/home/.velorc.dfl"
fi

SIM_PID=""
cleanup() {
    if [ -n "$SIM_PID" ]; then
        kill -TERM "$SIM_PID" 2>/dev/null || true
        wait "$SIM_PID" 2>/dev/null || true
    fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# The simulator prints the port's path once it is ready. The shell it runs
# for a call is seen through velotra's VT102 emulation, not this terminal.
env TERM=vt102 "$MODEMSIM" --book demo/demo.book --link "$DEMO/ttyS9" --log "$DEMO/modem.log" \
    >"$DEMO/modemsim.out" 2>&1 </dev/null &
SIM_PID=$!
for _ in $(seq 100); do
    [ -s "$DEMO/modemsim.out" ] && break
    kill -0 "$SIM_PID" 2>/dev/null || { cat "$DEMO/modemsim.out" >&2; exit 1; }
    sleep 0.05
done
[ -L "$DEMO/ttyS9" ] || { echo "demo: the simulated modem did not start" >&2; exit 1; }

if [ $# -gt 0 ]; then
    echo "velotra demo: velotra $*; Ctrl-A then x leaves."
else
cat <<'TXT'
velotra demo: the modem dials 5551000 by itself. At the login prompt type
guest, then the password secret; you then have a shell through velotra.
Ctrl-A then x leaves.
TXT
fi
sleep 2

status=0
env HOME="$DEMO/home" VELOTRA_LIBDIR="$DEMO/lib" TERM="${TERM:-xterm}" "$VELOTRA" "$@" || status=$?
exit $status

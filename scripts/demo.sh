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
# login script. Without arguments velotra dials entry 4, the same host
# without a login script: you log in yourself.
#
# Run as root (sudo), velotra itself runs as the user sudo names, or, when
# there is none, as a user of its own (velotra-demo) made for the demo:
# velotra warns and waits when it runs as root.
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

# Who runs velotra: as root, the user sudo names or a demo user.
RUN_AS=()
DEMO_USER=""
if [ "$(id -u)" = 0 ]; then
    if [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ] && id -u "$SUDO_USER" >/dev/null 2>&1; then
        DEMO_USER=$SUDO_USER
    else
        DEMO_USER=velotra-demo
        id -u "$DEMO_USER" >/dev/null 2>&1 ||
            useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$DEMO_USER"
    fi
    RUN_AS=(setpriv --reuid="$(id -u "$DEMO_USER")" --regid="$(id -g "$DEMO_USER")" --init-groups)
fi

DEMO=${DEMO_DIR:-$ROOT/.demo}
# The demo user must reach the programs and the demo's files: where the
# checkout is private to root, they are copied to a directory under /tmp.
if [ -n "$DEMO_USER" ] && ! "${RUN_AS[@]}" test -x "$VELOTRA" -a -x "$BUILD/parleyer" -a -r "$ROOT/demo/login.scr"; then
    [ -n "${DEMO_DIR:-}" ] || DEMO=$(mktemp -d /tmp/velotra-demo.XXXXXX)
    mkdir -p "$DEMO/bin" "$DEMO/scripts"
    cp "$VELOTRA" "$BUILD/parleyer" "$DEMO/bin/"
    cp demo/login.scr "$DEMO/scripts/"
fi
rm -rf "$DEMO/home" "$DEMO/lib" "$DEMO/lock" "$DEMO/ttyS9"
mkdir -p "$DEMO/home" "$DEMO/lib" "$DEMO/lock"
PROGS=$BUILD SCRIPTS=$ROOT/demo
if [ -d "$DEMO/bin" ]; then
    PROGS=$DEMO/bin SCRIPTS=$DEMO/scripts VELOTRA=$DEMO/bin/velotra
fi
sed -e "s|@DEMO@|$DEMO|g" -e "s|@BUILD@|$PROGS|g" -e "s|@ROOT@/demo|$SCRIPTS|g" \
    demo/velorc.dfl.in >"$DEMO/lib/velorc.dfl"
demo/mkdialdir.sh "$DEMO/home/.dialdir"
# velotra dials (the dialer knows when the call is online, and the status
# line says so): the modem is only reset by the init string.
printf 'pu minit            ~^MATZ^M\n' >"$DEMO/home/.velorc.dfl"
if [ $# -eq 0 ]; then
    set -- -d 4
    INTRO=1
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

if [ -n "${INTRO:-}" ]; then
cat <<'TXT'
velotra demo: velotra dials 5551000. At the login prompt type guest, then
the password secret; you then have a shell through velotra.
Ctrl-A then x leaves.
TXT
else
    echo "velotra demo: velotra $*; Ctrl-A then x leaves."
fi
if [ -n "$DEMO_USER" ]; then
    echo "(velotra runs as $DEMO_USER)"
    chown -R "$DEMO_USER:" "$DEMO"
    chown "$DEMO_USER" "$(readlink -f "$DEMO/ttyS9")"
fi
sleep 2

status=0
"${RUN_AS[@]}" env HOME="$DEMO/home" VELOTRA_LIBDIR="$DEMO/lib" TERM="${TERM:-xterm}" "$VELOTRA" "$@" || status=$?
exit $status

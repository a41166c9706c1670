#!/usr/bin/env bash
# Installs velotra as a system program: the binary setgid to the group that
# owns the serial devices (and may write the lock directory), the man page,
# the library directory with an example global configuration.
#
#   scripts/install.sh [--prefix DIR] [--group NAME] [--destdir DIR] [--build DIR]
#
# --build DIR installs the velotra already built in DIR instead of building.
# --destdir DIR puts everything under DIR (for packaging).
#
# Run as root. An existing global configuration is never overwritten.
set -euo pipefail
cd "$(dirname "$0")/.."

PREFIX=/usr/local
GROUP=""
DESTDIR=""
BUILD=""
while [ $# -gt 0 ]; do
    case "$1" in
        --prefix) PREFIX="$2"; shift 2 ;;
        --group) GROUP="$2"; shift 2 ;;
        --destdir) DESTDIR="$2"; shift 2 ;;
        --build) BUILD="$2"; shift 2 ;;
        *) echo "usage: $0 [--prefix DIR] [--group NAME] [--destdir DIR] [--build DIR]" >&2; exit 1 ;;
    esac
done

# The group of the serial devices: the first /dev/ttyS*, /dev/ttyUSB* or
# /dev/ttyACM* found decides, unless it is root's group (a device nobody was
# given to); then Debian's "dialout". A program setgid to group 0 would hand
# every user root's group rights, so that group is never taken.
if [ -z "$GROUP" ]; then
    for dev in /dev/ttyS0 /dev/ttyUSB0 /dev/ttyACM0; do
        if [ -e "$dev" ]; then
            found=$(stat -c %G "$dev")
            if [ "$(stat -c %g "$dev")" != 0 ]; then
                GROUP=$found
                echo "install: the serial devices ($dev) belong to group $GROUP"
            else
                echo "install: $dev belongs to group $found; using group dialout instead"
            fi
            break
        fi
    done
    GROUP=${GROUP:-dialout}
fi
if ! getent group "$GROUP" >/dev/null; then
    echo "install: group $GROUP does not exist" >&2
    exit 1
fi
if [ "$(getent group "$GROUP" | cut -d: -f3)" = 0 ]; then
    echo "install: velotra is never made setgid to group $GROUP (group id 0): name another with --group" >&2
    exit 1
fi

LIBDIR=/var/lib/velotra
if [ -z "$BUILD" ]; then
    BUILD=build
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DVELOTRA_LIBDIR="$LIBDIR" -DCMAKE_INSTALL_PREFIX="$PREFIX" >/dev/null
    cmake --build "$BUILD" --target velotra parleyer
fi
for p in velotra parleyer; do
    [ -x "$BUILD/$p" ] || { echo "install: $BUILD/$p is missing" >&2; exit 1; }
done
# The library directory the binary was built with, which a given build may
# have set otherwise: that is where it will look.
LIBDIR=$(env -u VELOTRA "$BUILD/velotra" -h 2>/dev/null | sed -n 's/^access file velotra.users is compiled as \(.*\)\.$/\1/p' || true)
[ -n "$LIBDIR" ] || { echo "install: cannot tell the library directory of $BUILD/velotra" >&2; exit 1; }
BINDIR=$DESTDIR$PREFIX/bin
MANDIR=$DESTDIR$PREFIX/share/man/man1

install -d "$BINDIR" "$MANDIR" "$DESTDIR$LIBDIR"
install -m 0755 "$BUILD/velotra" "$BINDIR/velotra"
# Group last, then the mode: chgrp clears the setgid bit.
chgrp "$GROUP" "$BINDIR/velotra"
chmod 2755 "$BINDIR/velotra"
install -m 0644 docs/velotra.1 "$MANDIR/velotra.1"
# The login script interpreter (the default "scriptprog"): it runs with the
# user's ids only, so it needs no privileges of its own.
install -m 0755 "$BUILD/parleyer" "$BINDIR/parleyer"

# The library directory belongs to root: only the administrator writes the
# global configuration (velotra -s as root).
chmod 0755 "$DESTDIR$LIBDIR"
if [ ! -e "$DESTDIR$LIBDIR/velorc.dfl" ]; then
    install -m 0644 etc/velorc.dfl "$DESTDIR$LIBDIR/velorc.dfl"
fi
install -m 0644 etc/velotra.users.example "$DESTDIR$LIBDIR/velotra.users.example"

# In a sticky lock directory (Debian's /var/lock) a stale lock another user
# left cannot be cleared; say how to give velotra one where it can.
LOCKDIR=$(awk '$2 == "lock" { d = $3 } END { print d }' "$DESTDIR$LIBDIR/velorc.dfl")
if [ -n "$LOCKDIR" ] && [ -k "$LOCKDIR" ]; then
    echo "note: the lock directory $LOCKDIR is sticky: a stale lock of another user cannot be cleared there."
    echo "      Use a directory owned by root:$GROUP with mode 0775 instead (see docs/install.md), e.g."
    echo "      echo 'd /run/lock/velotra 0775 root $GROUP -' > /etc/tmpfiles.d/velotra.conf"
    echo "      systemd-tmpfiles --create /etc/tmpfiles.d/velotra.conf   # then: pr lock /run/lock/velotra"
fi

echo "installed $BINDIR/velotra (setgid $GROUP), $BINDIR/parleyer, $MANDIR/velotra.1, $DESTDIR$LIBDIR"
echo "edit $DESTDIR$LIBDIR/velorc.dfl (or run: velotra -s) to name your serial device,"
echo "or talk to one directly: velotra --device /dev/ttyUSB0"

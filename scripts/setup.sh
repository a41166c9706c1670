#!/usr/bin/env bash
# Installs the Debian packages velotra needs to build and test, only those
# that are missing, then configures and builds into build/.
#
#   scripts/setup.sh                  everything: program, tools, tests, benchmarks
#   scripts/setup.sh --only T...      only the targets T (for instance the demo's
#                                     velotra modemsim parleyer), and only the
#                                     packages needed to build them
set -euo pipefail
cd "$(dirname "$0")/.."

ONLY=()
if [ "${1:-}" = "--only" ]; then
    shift
    ONLY=("$@")
fi

PKGS=(g++ cmake ninja-build pkg-config libncurses-dev)
if [ ${#ONLY[@]} -eq 0 ]; then
    PKGS+=(libgtest-dev googletest libbenchmark-dev libvterm-dev tmux screen clang
           libclang-rt-14-dev util-linux ncurses-term ncurses-base lrzsz ser2net
           dialog vim less)
fi
missing=()
for p in "${PKGS[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

if [ ${#ONLY[@]} -eq 0 ]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DBUILD_TESTING=ON -DVELOTRA_BENCH=ON >/dev/null
    cmake --build build -j"$(nproc)"
else
    # A build directory made for everything is used as it is; a fresh one
    # leaves out the tests and benchmarks, whose packages may be missing.
    if [ ! -f build/CMakeCache.txt ]; then
        cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
              -DBUILD_TESTING=OFF -DVELOTRA_BENCH=OFF >/dev/null
    fi
    cmake --build build -j"$(nproc)" --target "${ONLY[@]}"
fi

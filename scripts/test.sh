#!/usr/bin/env bash
# Set-up, then the whole test suite: the normal build's unit, end-to-end and
# fuzz-corpus tests, then the unit tests and fuzz corpora again in a clang build
# with the address and undefined-behaviour sanitizers and real libFuzzer targets.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

status=0
ctest --test-dir build --output-on-failure -j2 || status=1

CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DVELOTRA_SANITIZE=ON -DVELOTRA_FUZZ=ON >/dev/null
cmake --build build-asan -j"$(nproc)"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j2 -L 'unit|fuzz' || status=1

exit $status

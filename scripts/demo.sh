#!/usr/bin/env bash
# Set-up, then velotra's main job as far as it is built so far.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
exec build/velotra -h

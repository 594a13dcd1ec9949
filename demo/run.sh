#!/usr/bin/env bash
# The demo enrolment site: builds the host, the admin command and the test
# authority (Release, in build/), installs the browser test harness's npm
# packages, and starts the demo in a throw-away browser profile.
#
#   bash demo/run.sh [chromium|firefox]
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/deps.sh --browsers
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALINE_SANITIZE=OFF \
  -DTESSALINE_TESTS=OFF -DTESSALINE_BENCH=OFF >/dev/null
cmake --build build --target TessalineHost.TALVEN.x86 tessaline tessaline-testca
(cd tests/browser && npm ci --no-audit --no-fund --loglevel=error)
exec node demo/launch.mjs "${1:-chromium}"

#!/usr/bin/env bash
# Installs what is missing, builds and starts trvRecorder. With no display it runs headless
# under Xvfb and prints where its output went.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
./scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRV_BUILD_TESTS=OFF -DTRV_BUILD_BENCH=OFF >/dev/null
BIN="$PWD/build/bin"

if [ -n "${DISPLAY:-}" ] && [ "${1:-}" != "--headless" ]; then
  exec "$BIN/trvRecorder"
fi

exec ./scripts/demo-lesson.sh "$BIN" "$@"

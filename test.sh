#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer + UndefinedBehaviorSanitizer, and runs
# every test through CTest.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
./scripts/build.sh build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRV_SANITIZE=ON -DTRV_BUILD_BENCH=OFF
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
cd build-test
ctest --output-on-failure --parallel "${TRV_TEST_JOBS:-4}" "$@"

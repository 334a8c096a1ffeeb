#!/usr/bin/env bash
# Installs what the project needs, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs all tests; the threaded tests of the driver and of the
# application run again under ThreadSanitizer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
bash "$root/scripts/install-deps.sh"

# Qt and fontconfig keep caches for the life of the process; leaks are checked by the
# driver's own tests, which switch detection on for themselves.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

cmake -S "$root" -B "$root/build-test" -DBRV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$root/build-test" -j"$jobs"
(cd "$root/build-test" && ctest --output-on-failure -j"$jobs" --timeout 600)

cmake -S "$root" -B "$root/build-tsan" -DBRV_TSAN=ON -DBRV_BUILD_APP=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$root/build-tsan" -j"$jobs"
if (cd "$root/build-tsan" && ctest -N -L threaded | grep -q 'Total Tests: [1-9]'); then
  (cd "$root/build-tsan" && ctest --output-on-failure -L threaded -j"$jobs" --timeout 600)
fi

# The application's threaded tests (scan thread, page saver, export thread) under
# ThreadSanitizer. Only their programs are built (with what they need: the application library
# and the fixture SANE backend), not the whole tree a third time. Qt itself is not instrumented:
# the suppressions name what TSan cannot see through in it.
cmake -S "$root" -B "$root/build-tsan-app" -DBRV_TSAN=ON -DBRV_BUILD_APP=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$root/build-tsan-app" -j"$jobs" --target tst_pagesaver tst_scan tst_export_thread
(cd "$root/build-tsan-app" \
  && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/app/shell/tsan-qt.supp" \
     ctest --output-on-failure --no-tests=error -L threaded -R '^(shell|app)\.' -j"$jobs" --timeout 600)

#!/usr/bin/env bash
# Installs what the project needs, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs all tests; the threaded tests of the driver and of the
# application run again under ThreadSanitizer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
# Many tests spend their time waiting (for an X server, a window, the simulated scanner's
# pauses): two more tests than cores keep the cores busy beside them.
test_jobs=$((jobs + 2))

# Each stage says when it starts and, once it is done, how long it took, so that a slow stage
# shows in CI's output; a failed stage is named with the time it ran.
began=$(date +%s)
stage_name=""
stage_began=$began
lengths=()
stage() {
  local now
  now=$(date +%s)
  if [ -n "$stage_name" ]; then
    lengths+=("$(printf '%-28s %5d s' "$stage_name" $((now - stage_began)))")
    echo "== $stage_name: $((now - stage_began)) s"
  fi
  stage_name=$1
  stage_began=$now
  [ -z "$stage_name" ] || echo "== $(date -u +%H:%M:%S) $stage_name"
}
# Work started beside a stage (side_pid) is ended with the script, with all it started.
side_pid=""
kill_tree() {
  local child
  for child in $(pgrep -P "$1"); do kill_tree "$child"; done
  kill "$1" 2>/dev/null || true
}
on_exit() {
  local status=$?
  [ -z "$side_pid" ] || kill_tree "$side_pid"
  [ $status -eq 0 ] || [ -z "$stage_name" ] ||
    echo "== $stage_name failed after $(($(date +%s) - stage_began)) s (exit $status)" >&2
}
trap on_exit EXIT

# configure FOLDER OPTION...: Ninja builds; a folder another generator made (an older
# checkout's make files) is made afresh, since CMake cannot change a folder's generator.
configure() {
  local dir=$1
  shift
  if [ -f "$dir/CMakeCache.txt" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$dir/CMakeCache.txt"; then
    rm -rf "$dir"
  fi
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
}

# Each ctest run's summary is kept to be repeated at the end, below the stages' lengths. The
# build's resource file lets the driver's tests that only read the fixed folder /tmp/DrvLog run
# side by side, and those that write it alone (tests/CMakeLists.txt).
summaries=()
run_ctest() {
  local dir=$1 name=$2
  shift 2
  (cd "$dir" && ctest --resource-spec-file "$dir/ctest-resources.json" "$@") | tee "$dir/ctest-summary.log"
  summaries+=("== $name:" "$(grep -E '^([0-9]+% tests passed|Total Test time)' "$dir/ctest-summary.log" || true)")
}

stage "install"
bash "$root/scripts/install-deps.sh"

# Qt and fontconfig keep caches for the life of the process; leaks are checked by the
# driver's own tests, which switch detection on for themselves.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# Ninja's own number of jobs (one or two more than the cores) keeps the cores busy while some
# jobs wait on the disk or the linker.
stage "ASan/UBSan configure+build"
configure "$root/build-test" -DBRV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
cmake --build "$root/build-test"

# The ThreadSanitizer builds run beside the AddressSanitizer tests, which spend much of their
# time waiting (for X servers, windows, the simulated scanner's pauses). The driver's build makes
# only the programs of its threaded tests; the application's only those of its threaded tests
# (scan thread, page saver, export thread) with what they need (the application library and the
# fixture SANE backend), not the whole tree a third time. Each says when it starts and how long
# it took as it goes; their output goes to a log of its own, shown when they fail.
build_tsan_driver() {
  configure "$root/build-tsan" -DBRV_TSAN=ON -DBRV_BUILD_APP=OFF -DCMAKE_BUILD_TYPE=Debug &&
    cmake --build "$root/build-tsan" --target driver_threaded_tests
}
build_tsan_app() {
  configure "$root/build-tsan-app" -DBRV_TSAN=ON -DBRV_BUILD_APP=ON -DCMAKE_BUILD_TYPE=Debug &&
    cmake --build "$root/build-tsan-app" --target tst_pagesaver tst_scan tst_export_thread
}
side_log="$root/build-test/tsan-builds.log"
side_table="$side_log.lengths"
beside() {
  local name=$1 began now
  shift
  began=$(date +%s)
  echo "== $(date -u +%H:%M:%S) $name (beside the tests)"
  "$@" >>"$side_log" 2>&1 || {
    echo "== $name failed after $(($(date +%s) - began)) s"
    return 1
  }
  now=$(date +%s)
  echo "== $name: $((now - began)) s"
  printf '%-28s %5d s\n' "$name" $((now - began)) >>"$side_table"
}
: >"$side_log"
: >"$side_table"
(beside "TSan driver build" build_tsan_driver && beside "TSan app build" build_tsan_app) &
side_pid=$!

stage "ASan/UBSan tests"
run_ctest "$root/build-test" "ASan/UBSan tests" --output-on-failure -j"$test_jobs" --timeout 600

stage "TSan builds (what is left)"
side_status=0
wait "$side_pid" || side_status=$?
side_pid=""
if [ "$side_status" -ne 0 ]; then
  echo "== the ThreadSanitizer builds failed; their log, $side_log, ends:" >&2
  tail -n 100 "$side_log" >&2
  exit "$side_status"
fi
while IFS= read -r line; do lengths+=("$line"); done <"$side_table"

stage "TSan driver tests"
if (cd "$root/build-tsan" && ctest -N -L threaded | grep -q 'Total Tests: [1-9]'); then
  run_ctest "$root/build-tsan" "TSan driver tests" --output-on-failure -L threaded -j"$test_jobs" --timeout 600
fi

# Qt itself is not instrumented: the suppressions name what TSan cannot see through in it.
stage "TSan app tests"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/app/shell/tsan-qt.supp"
run_ctest "$root/build-tsan-app" "TSan app tests" --output-on-failure --no-tests=error -L threaded -R '^(shell|app)\.' -j"$test_jobs" --timeout 600
stage ""

for line in "${lengths[@]}"; do echo "== $line"; done
echo "== total $(($(date +%s) - began)) s"
printf '%s\n' "${summaries[@]}"

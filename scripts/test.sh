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
# Everything the script started ends with it, whether it ends by itself or by a signal (a CI
# time limit sends SIGTERM): the builds, ctest and every test process under them. Each long
# command runs in the background while the script waits for it, since bash runs the trap of a
# signal only once the command in the foreground has ended.
# descendants PID: every process below PID, from one look at the process table, leaving out the
# subshell that looks (and what it runs).
descendants() {
  local self=$BASHPID
  ps -e -o pid= -o ppid= | awk -v top="$1" -v self="$self" '
    { parent[$1] = $2 }
    END {
      for (p in parent) {
        q = p
        while (q in parent && q != top && q != self && q > 1) q = parent[q]
        if (q == top && p != top) print p
      }
    }'
}
# Stops every descendant (so that none starts another meanwhile), asks them to end, lets them
# go on to do so for up to 10 s, and then kills what is left.
end_descendants() {
  local pids round
  pids=$(descendants $$)
  [ -n "$pids" ] || return 0
  kill -STOP $pids 2>/dev/null || true
  pids=$(descendants $$)
  kill -TERM $pids 2>/dev/null || true
  kill -CONT $pids 2>/dev/null || true
  for round in $(seq 100); do
    pids=$(descendants $$)
    [ -n "$pids" ] || return 0
    sleep 0.1
  done
  for round in $(seq 20); do
    pids=$(descendants $$)
    [ -n "$pids" ] || return 0
    kill -STOP $pids 2>/dev/null || true
    kill -KILL $(descendants $$) 2>/dev/null || true
    sleep 0.1
  done
}
on_exit() {
  local status=$?
  trap - TERM INT HUP
  end_descendants
  [ $status -eq 0 ] || [ -z "$stage_name" ] ||
    echo "== $stage_name failed after $(($(date +%s) - stage_began)) s (exit $status)" >&2
}
trap on_exit EXIT
trap 'echo "== ended by SIGTERM" >&2; exit 143' TERM
trap 'echo "== ended by SIGINT" >&2; exit 130' INT
trap 'echo "== ended by SIGHUP" >&2; exit 129' HUP
# in_background COMMAND...: runs COMMAND and waits for it, so that a signal is handled at once.
in_background() {
  local pid
  "$@" &
  pid=$!
  wait "$pid"
}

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
ctest_logged() {
  local dir=$1
  shift
  (cd "$dir" && ctest --resource-spec-file "$dir/ctest-resources.json" "$@") | tee "$dir/ctest-summary.log"
}
run_ctest() {
  local dir=$1 name=$2
  shift 2
  in_background ctest_logged "$dir" "$@"
  summaries+=("== $name:" "$(grep -E '^([0-9]+% tests passed|Total Test time)' "$dir/ctest-summary.log" || true)")
  note_skips "$dir" "$name"
}

# A test that could not run has not passed. The skips that README.md names as meant (its list
# "Tests that skip on purpose": a quoted reason, or a test's name) are listed at the end; any
# other skip makes the command fail, named with its reason. A skip is a GoogleTest
# "[  SKIPPED ]" (its message follows the line "...: Skipped"), a QtTest "SKIP   :" line, or a
# test that ctest reports as skipped (its exit code or a skip pattern).
meant_reasons=()
while IFS= read -r line; do meant_reasons+=("$line"); done < <(
  awk '/^## / { inside = ($0 == "## Tests that skip on purpose") }
       inside && /^    "/ { split($0, part, "\""); print part[2] }' "$root/README.md")
meant_skips=()
unmeant_skips=()
note_skips() {
  local dir=$1 name=$2 log="$1/Testing/Temporary/LastTest.log" skip reason meant test want
  local -A found=()
  [ -f "$log" ] || return 0
  while IFS=$'\t' read -r test reason; do
    found[$test]=1
    skip="$name: $test: $reason"
    meant=""
    for want in "${meant_reasons[@]}"; do
      [[ "$skip" != *"$want"* ]] || meant=1
    done
    if [ -n "$meant" ]; then meant_skips+=("$skip"); else unmeant_skips+=("$skip"); fi
  done < <(
    awk -v skipped="$(sed -nE 's/^[[:space:]]*[0-9]+ - (.*) \(Skipped\)$/\1/p' "$dir/ctest-summary.log" | paste -sd '\t')" '
      BEGIN { n = split(skipped, list, "\t"); for (i = 1; i <= n; ++i) wanted[list[i]] = 1 }
      /^[0-9]+\/[0-9]+ Test: / { test = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", test); next }
      /^Output:$/ { getline; output = 1; last = ""; told = 0; next }
      output && /^<end of output>$/ {
        output = 0
        if ((test in wanted) && !told) print test "\tskipped by its exit code: " (last == "" ? "(no output)" : last)
        next
      }
      !output { next }
      { if ($0 != "") last = $0 }
      reason_next {
        reason_next = 0
        print test "\t" (($0 == "" || $0 ~ /^\[  SKIPPED \]/) ? "(no reason given)" : $0); told = 1; next
      }
      /: Skipped$/ { reason_next = 1; next }
      /^SKIP   : / { r = $0; sub(/^SKIP   : /, "", r); print test "\t" r; told = 1 }
    ' "$log")
}

stage "install"
in_background bash "$root/scripts/install-deps.sh"

# Qt and fontconfig keep caches for the life of the process; leaks are checked by the
# driver's own tests, which switch detection on for themselves.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# Ninja's own number of jobs (one or two more than the cores) keeps the cores busy while some
# jobs wait on the disk or the linker.
# The tree also builds every benchmark, and its tests run each one small (labelled bench), so
# that a benchmark that no longer builds or runs fails here (bench/CMakeLists.txt).
stage "ASan/UBSan configure+build"
in_background configure "$root/build-test" -DBRV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DBRV_BUILD_BENCH=ON
in_background cmake --build "$root/build-test"

# The ThreadSanitizer builds run beside the AddressSanitizer tests, which spend much of their
# time waiting (for X servers, windows, the simulated scanner's pauses). The driver's build makes
# only the programs of its threaded tests; the application's only those of its threaded tests
# (scan thread, page saver, export thread) with what they need (the application library and the
# fixture SANE backend), not the whole tree a third time. Each says when it starts and how long
# it took as it goes; their output goes to a log of its own, shown when they fail. They keep
# Ninja's own number of jobs and the normal priority: on 2 cores beside 3 busy loops, one job at
# a time left the tests as long and the builds unfinished when the tests ended, and nice starved
# the builds (the driver's took three times as long).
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
if [ "$side_status" -ne 0 ]; then
  echo "== the ThreadSanitizer builds failed; their log, $side_log, ends:" >&2
  tail -n 100 "$side_log" >&2
  exit "$side_status"
fi
while IFS= read -r line; do lengths+=("$line"); done <"$side_table"

stage "TSan driver tests"
run_ctest "$root/build-tsan" "TSan driver tests" --output-on-failure --no-tests=error -L threaded -j"$test_jobs" --timeout 600

# Qt itself is not instrumented: the suppressions name what TSan cannot see through in it.
stage "TSan app tests"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/app/shell/tsan-qt.supp"
run_ctest "$root/build-tsan-app" "TSan app tests" --output-on-failure --no-tests=error -L threaded -R '^(shell|app)\.' -j"$test_jobs" --timeout 600
stage ""

for line in "${lengths[@]}"; do echo "== $line"; done
echo "== total $(($(date +%s) - began)) s"
printf '%s\n' "${summaries[@]}"
if [ ${#meant_skips[@]} -gt 0 ]; then
  echo "== skipped on purpose (README.md, Tests that skip on purpose):"
  printf '  %s\n' "${meant_skips[@]}"
fi
if [ ${#unmeant_skips[@]} -gt 0 ]; then
  echo "== FAILED: tests that could not run (a skip that README.md does not name as meant):" >&2
  printf '  %s\n' "${unmeant_skips[@]}" >&2
  exit 1
fi

#!/usr/bin/env bash
# Builds the benchmarks (release build, tests off) and runs each one; every benchmark prints
# its figure next to its reference, measured in the same run. Names given as arguments
# (for example: bash scripts/bench.sh bench_export) run only those. Ends non-zero, naming
# them, when any benchmark failed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-bench"
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DBRV_BUILD_BENCH=ON -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)"

benches=(bench_pagesaver bench_settings bench_export bench_pagelist bench_driver bench_maintenance
         bench_imageprocess bench_pipe bench_scanjob bench_profiles bench_tarro04)
if [ $# -gt 0 ]; then benches=("$@"); fi
export QT_QPA_PLATFORM=offscreen
# The full sizes: the test command runs each benchmark small (BRV_BENCH_SMALL, bench/BenchSmall.h).
unset BRV_BENCH_SMALL
# Every benchmark runs, whatever the ones before it did; those that failed are listed at the end.
failed=()
for name in "${benches[@]}"; do
  exe="$(find "$build/bench" -type f -name "$name" -perm -u+x 2>/dev/null | head -n 1 || true)"
  if [ -z "$exe" ]; then
    echo "== $name: not built" >&2
    failed+=("$name (not built)")
    continue
  fi
  echo "== $name"
  status=0
  "$exe" || status=$?
  if [ "$status" -ne 0 ]; then
    failed+=("$name (exit $status)")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "== failed: ${failed[*]}" >&2
  exit 1
fi
echo "== all ${#benches[@]} benchmarks ran"

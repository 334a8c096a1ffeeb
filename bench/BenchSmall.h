// BRV_BENCH_SMALL set (and not "0"): the benchmark runs briefly, on small sizes, so that the
// test command (scripts/test.sh) sees it build and run through every row. Its figures then
// mean nothing, and a benchmark judges no figure against a floor; the full run
// (scripts/bench.sh) leaves it unset.
#ifndef BENCH_SMALL_H
#define BENCH_SMALL_H

#include <cstdlib>
#include <cstring>

inline bool BenchSmall()
{
    const char* value = std::getenv("BRV_BENCH_SMALL");
    return value && *value && std::strcmp(value, "0") != 0;
}

#endif

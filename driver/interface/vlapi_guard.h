// The boundary of every exported function: exceptions thrown inside the driver become a
// 0 result with a status pair (memory exhaustion 152/2006, anything else 250/2023).
#ifndef VLAPI_GUARD_H
#define VLAPI_GUARD_H

#include <new>

template <typename Body> int ExportGuard(Body body)
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        SetDriverStatus(152, 2006);
    } catch (...) {
        SetDriverStatus(250, 2023);
    }
    return 0;
}

#endif

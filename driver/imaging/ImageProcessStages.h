// Helpers the image stages share: status codes, parameter and state access, checked
// output sizing. Internal to the staged image processor.
#ifndef IMAGEPROCESSSTAGES_H
#define IMAGEPROCESSSTAGES_H

#include <cstdint>
#include <cstdlib>

#include "CImageProcess.h"

namespace ImageProcessStage {

constexpr uint32_t StatusParameter = 151;
constexpr uint32_t LongParameter = 2005;
constexpr uint32_t StatusMemory = 152;
constexpr uint32_t LongMemory = 2006;
constexpr uint32_t StatusInitFailed = 123;
constexpr uint32_t LongInitFailed = 2999;

// Largest line a stage accepts, so that every per-line size stays far inside 32 bits.
constexpr uint64_t MaxLineBytes = 1u << 28;

inline void Fail(CImageProcess_StageInformation* s, uint32_t shortStatus, uint32_t longStatus)
{
    s->dwStatus = shortStatus;
    s->dwLongStatus = longStatus;
}

// A parameter block whose sizes would make the stage read or write outside its buffers.
inline void Refuse(CImageProcess_StageInformation* s) { Fail(s, StatusParameter, LongParameter); }

inline bool LineSizeOk(uint64_t bytes) { return bytes > 0 && bytes <= MaxLineBytes; }

template <class T> const T& Params(const CImageProcess_StageInformation* s)
{
    return *static_cast<const T*>(s->pParameter);
}

template <class T> T* State(const CImageProcess_StageInformation* s) { return static_cast<T*>(s->pPrivate); }

// Zeroed private state of sizeof(T) + extra bytes; the processor frees it with free().
template <class T> T* NewState(CImageProcess_StageInformation* s, size_t extra, uint32_t failShort, uint32_t failLong)
{
    void* p = std::calloc(1, sizeof(T) + extra);
    if (!p) {
        Fail(s, failShort, failLong);
        return nullptr;
    }
    s->pPrivate = p;
    return static_cast<T*>(p);
}

template <class T> T* NewState(CImageProcess_StageInformation* s, size_t extra = 0)
{
    return NewState<T>(s, extra, StatusMemory, LongMemory);
}

// Frees the one buffer a stage's state owns beside itself; the processor frees the state.
template <class T, class B> void FreeStateBuffer(CImageProcess_StageInformation* s, B* T::*buffer)
{
    T* st = State<T>(s);
    if (st) {
        std::free(st->*buffer);
        st->*buffer = nullptr;
    }
}

// Sizes the stage's output for bytes of data; a size beyond 32 bits fails like an
// allocation would.
inline bool Output(CImageProcess_StageInformation* s, uint64_t bytes)
{
    if (bytes > UINT32_MAX - 32u) {
        Fail(s, StatusMemory, LongMemory);
        return false;
    }
    return CImageProcess::ResizeStageBuffer(s, (unsigned)bytes);
}

}

#endif

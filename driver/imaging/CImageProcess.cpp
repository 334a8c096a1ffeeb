// The staged image processor: the stage table, building and tearing down a chain, running
// blocks and page resets through it, and the output buffers every stage writes into.
#include "CImageProcess.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "ImageProcessStages.h"

using namespace ImageProcessStage;

// Each row gives a stage id, the size of its parameter block, its Init, Reset and Do members and
// the Terminate passed in. Terminate is null where no extra cleanup is named; the destructor still
// frees every built stage's private block and output buffer.
#define STAGE_ROW(name, terminate)                                                                                 \
    {                                                                                                              \
        Stage##name, ImageProcessParameterSize(Stage##name), &CImageProcess::Init##name, &CImageProcess::Reset##name, \
            &CImageProcess::Do##name, terminate                                                                    \
    }

// FindRow scans this table from the top, so if an id were listed twice its first row would win.
// The scan stops at the StageTableEnd row, so a row placed after it is never found.
const CImageProcess_FunctionTable CImageProcess::FunctionTable[] = {
    STAGE_ROW(C24ToC48, nullptr),
    STAGE_ROW(C24ToG16, nullptr),
    STAGE_ROW(C24ToG8, nullptr),
    STAGE_ROW(G8ToG16, nullptr),
    STAGE_ROW(G8ToLineart, nullptr),
    STAGE_ROW(G8ToHalftone, nullptr),
    STAGE_ROW(G8ToErrorDiffusion, &CImageProcess::TerminateG8ToErrorDiffusion),
    STAGE_ROW(R2YCCToC24, nullptr),
    STAGE_ROW(C24ToR2YCC, nullptr),
    STAGE_ROW(MarloColorPack, nullptr),
    STAGE_ROW(BiLinearScale, &CImageProcess::TerminateBiLinearScale),
    STAGE_ROW(NearestScale, &CImageProcess::TerminateNearestScale),
    STAGE_ROW(HighQualityScaleUp, nullptr),
    STAGE_ROW(CutImage, &CImageProcess::TerminateCutImage),
    STAGE_ROW(LineDifference, &CImageProcess::TerminateLineDifference),
    STAGE_ROW(BackgroundColorUnpack, nullptr),
    STAGE_ROW(SWGamma, nullptr),
    STAGE_ROW(DolmenYCC422ToC24, nullptr),
    STAGE_ROW(DolmenYCC422ToTrueGray, nullptr),
    STAGE_ROW(DolmenCisPack, nullptr),
    STAGE_ROW(Hask02RgbCisPack, nullptr),
    STAGE_ROW(HorizontalMirror, nullptr),
    STAGE_ROW(LeftRightPadding, nullptr),
    STAGE_ROW(NoProcessing, nullptr),
    {StageTableEnd, 0, nullptr, nullptr, nullptr, nullptr},
};

#undef STAGE_ROW

namespace {
// The copies lie end to end, each rounded up so that the next one keeps the alignment its
// doubles need.
size_t CopySize(uint32_t parameterBytes) { return (parameterBytes + 15u) & ~(size_t)15; }

// Returns null for an id that has no row. The StageTableEnd row is never compared, so that id also
// gives null and Initialize refuses it.
const CImageProcess_FunctionTable* FindRow(uint32_t id)
{
    for (const CImageProcess_FunctionTable* row = CImageProcess::FunctionTable; row->dwStageId != StageTableEnd; ++row)
        if (row->dwStageId == id)
            return row;
    return nullptr;
}
}

CImageProcess::CImageProcess() = default;

// Only the first dwInitializedCount stages are torn down. Initialize counts a stage before its
// Init runs, so a stage whose Init failed still gets its Terminate and frees. That Terminate must
// therefore accept a state that was only partly built.
CImageProcess::~CImageProcess()
{
    for (uint32_t i = 0; i < dwInitializedCount; ++i) {
        CImageProcess_StageInformation* s = &pStages[i];
        if (pRows[i]->Terminate)
            (this->*pRows[i]->Terminate)(s);
        std::free(s->pPrivate);
        std::free(s->pAllocation);
    }
    std::free(pStages);
    std::free(pParameterCopies);
    std::free(pRows);
}

void CImageProcess::SetStatusFrom(const CImageProcess_StageInformation& stage)
{
    dwShortStatus = stage.dwStatus;
    dwLongStatus = stage.dwLongStatus;
}

bool CImageProcess::Initialize(unsigned count, CImageProcess_InitializeParameter* list)
{
    dwTag = 0;
    if (pStages) {
        // A processor is built once; a second build would leak or reuse a live chain.
        dwShortStatus = StatusParameter;
        dwLongStatus = LongParameter;
        return false;
    }
    dwStageCount = count;
    // A chain of zero stages allocates nothing, and Process then returns each block unchanged.
    if (count == 0)
        return true;
    // calloc zeroes the records and row pointers, so the destructor after a failure here meets
    // only null pointers.
    pStages = static_cast<CImageProcess_StageInformation*>(std::calloc(count, sizeof *pStages));
    pRows = static_cast<const CImageProcess_FunctionTable**>(std::calloc(count, sizeof *pRows));
    if (!pStages || !pRows) {
        dwShortStatus = StatusMemory;
        dwLongStatus = LongMemory;
        return false;
    }
    size_t total = 0;
    for (unsigned i = 0; i < count; ++i) {
        // A null list fails at the first stage, as does an unknown id or a missing parameter
        // block.
        pRows[i] = list ? FindRow(list[i].dwStageId) : nullptr;
        if (!pRows[i] || !list[i].pParameter) {
            dwShortStatus = StatusParameter;
            dwLongStatus = LongParameter;
            return false;
        }
        // With parameter sizes 20 and 16, the copies take 32 and 16 bytes, 48 in all.
        total += CopySize(pRows[i]->dwParameterSize);
    }
    pParameterCopies = static_cast<unsigned char*>(std::malloc(total));
    if (!pParameterCopies) {
        dwShortStatus = StatusMemory;
        dwLongStatus = LongMemory;
        return false;
    }
    unsigned char* next = pParameterCopies;
    for (unsigned i = 0; i < count; ++i) {
        CImageProcess_StageInformation* s = &pStages[i];
        std::memset(s, 0, sizeof *s);
        s->dwTag = dwTag;
        s->pParameter = next;
        std::memcpy(next, list[i].pParameter, pRows[i]->dwParameterSize);
        next += CopySize(pRows[i]->dwParameterSize);
        // The count is raised before Init so the destructor reaches this stage even if its Init
        // fails.
        dwInitializedCount = i + 1;
        (this->*pRows[i]->Init)(s);
        // The first failing Init stops the build. Process and Reset then refuse the chain, because
        // dwInitializedCount stays below dwStageCount.
        if (s->dwStatus != 0) {
            SetStatusFrom(*s);
            return false;
        }
    }
    return true;
}

bool CImageProcess::Process(unsigned char* data, unsigned size, unsigned char** out, unsigned* outSize)
{
    if (dwStageCount == 0) {
        *out = data;
        *outSize = size;
        return true;
    }
    if (dwInitializedCount != dwStageCount) {
        *out = nullptr;
        *outSize = 0;
        return false;
    }
    for (uint32_t i = 0; i < dwStageCount; ++i) {
        CImageProcess_StageInformation* s = &pStages[i];
        // The first stage reads the caller's block, and each later stage reads the previous
        // stage's output buffer.
        s->pInput = data;
        s->dwInputSize = size;
        // A stage status is never cleared, so once a stage fails, every later Process and Reset
        // fails with that same status.
        if (s->dwStatus == 0)
            (this->*pRows[i]->Do)(s);
        if (s->dwStatus != 0) {
            SetStatusFrom(*s);
            *out = nullptr;
            *outSize = 0;
            return false;
        }
        data = s->pOutput;
        size = s->dwOutputSize;
    }
    *out = data;
    *outSize = size;
    return true;
}

bool CImageProcess::Reset()
{
    if (dwInitializedCount != dwStageCount)
        return false;
    for (uint32_t i = 0; i < dwStageCount; ++i) {
        CImageProcess_StageInformation* s = &pStages[i];
        if (s->dwStatus == 0)
            (this->*pRows[i]->Reset)(s);
        if (s->dwStatus != 0) {
            SetStatusFrom(*s);
            return false;
        }
    }
    return true;
}

// Gives that stage's output from the last Process. It fails for an index that was never built or
// for a stage that has failed.
bool CImageProcess::GetStageResult(unsigned index, unsigned* size, unsigned char** data)
{
    if (index < dwInitializedCount && pStages[index].dwStatus == 0) {
        *size = pStages[index].dwOutputSize;
        *data = pStages[index].pOutput;
        return true;
    }
    *size = 0;
    *data = nullptr;
    return false;
}

bool CImageProcess::ResizeStageBuffer(CImageProcess_StageInformation* s, unsigned bytes)
{
    // The sum is taken in 64 bits so that bytes near UINT32_MAX cannot wrap. For example, 1000
    // bytes need 1032, and a capacity of 2048 keeps the present buffer.
    const uint64_t need = (uint64_t)bytes + 32;
    if (need <= s->dwCapacity)
        return true;
    // The old buffer is freed before the new allocation. After a failure the stage has no buffer
    // and a capacity of zero.
    std::free(s->pAllocation);
    s->pAllocation = nullptr;
    s->pOutput = nullptr;
    s->dwCapacity = 0;
    if (need > UINT32_MAX) {
        Fail(s, StatusMemory, LongMemory);
        return false;
    }
    s->pAllocation = static_cast<unsigned char*>(std::malloc(need));
    if (!s->pAllocation) {
        Fail(s, StatusMemory, LongMemory);
        return false;
    }
    s->dwCapacity = (uint32_t)need;
    // Moves the start up to the next 16-byte boundary, which uses at most 15 of the 32 slack
    // bytes; an allocation whose address ends in 8 starts 8 bytes in.
    s->pOutput = s->pAllocation + ((16 - ((uintptr_t)s->pAllocation & 15)) & 15);
    return true;
}

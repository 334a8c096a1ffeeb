// CImageProcess: runs blocks of scan lines through a chain of image stages built from a
// profile's stage list. Each stage writes into an output buffer of its own that is kept
// between blocks and only grows; the last stage's buffer is the chain's result.
#ifndef CIMAGEPROCESS_H
#define CIMAGEPROCESS_H

#include <cstdint>

#include "ImageProcessParams.h"
#include "vlobj.h"

class CImageProcess;

// One row per stage kind; Terminate may be null. The table ends with StageTableEnd.
struct CImageProcess_FunctionTable {
    typedef void (CImageProcess::*StageFunction)(CImageProcess_StageInformation*);
    uint32_t dwStageId;
    uint32_t dwParameterSize;
    StageFunction Init;
    StageFunction Reset;
    StageFunction Do;
    StageFunction Terminate;
};

class CImageProcess : public VLObj {
public:
    static const CImageProcess_FunctionTable FunctionTable[];

    CImageProcess();
    ~CImageProcess();
    CImageProcess(const CImageProcess&) = delete;
    CImageProcess& operator=(const CImageProcess&) = delete;

    // Builds the chain; after a false result the processor may only be destroyed.
    bool Initialize(unsigned count, CImageProcess_InitializeParameter* list);
    // Runs one block of whole lines; *out stays valid until the next Process or Reset.
    bool Process(unsigned char* data, unsigned size, unsigned char** out, unsigned* outSize);
    // Called at the start of every page.
    bool Reset();
    bool GetStageResult(unsigned index, unsigned* size, unsigned char** data);

    // The processor keeps its own status pair: a stage may report a short code that the
    // long code alone does not give.
    uint32_t GetStatus() const override { return dwShortStatus; }
    uint32_t GetLongStatus() const override { return dwLongStatus; }
    void SetLongStatus(uint32_t status) override
    {
        dwLongStatus = status;
        dwShortStatus = ShortStatusOf(status);
    }

    // Grows a stage's output buffer to hold bytes plus 32 bytes of slack; the content is
    // not kept. Sets 152/2006 on the record when it cannot.
    static bool ResizeStageBuffer(CImageProcess_StageInformation* stage, unsigned bytes);

private:
    void SetStatusFrom(const CImageProcess_StageInformation& stage);

    void InitC24ToC48(CImageProcess_StageInformation* s);
    void ResetC24ToC48(CImageProcess_StageInformation* s);
    void DoC24ToC48(CImageProcess_StageInformation* s);
    void InitC24ToG16(CImageProcess_StageInformation* s);
    void ResetC24ToG16(CImageProcess_StageInformation* s);
    void DoC24ToG16(CImageProcess_StageInformation* s);
    void InitC24ToG8(CImageProcess_StageInformation* s);
    void ResetC24ToG8(CImageProcess_StageInformation* s);
    void DoC24ToG8(CImageProcess_StageInformation* s);
    void InitG8ToG16(CImageProcess_StageInformation* s);
    void ResetG8ToG16(CImageProcess_StageInformation* s);
    void DoG8ToG16(CImageProcess_StageInformation* s);
    void InitG8ToLineart(CImageProcess_StageInformation* s);
    void ResetG8ToLineart(CImageProcess_StageInformation* s);
    void DoG8ToLineart(CImageProcess_StageInformation* s);
    void InitG8ToHalftone(CImageProcess_StageInformation* s);
    void ResetG8ToHalftone(CImageProcess_StageInformation* s);
    void DoG8ToHalftone(CImageProcess_StageInformation* s);
    void InitG8ToErrorDiffusion(CImageProcess_StageInformation* s);
    void ResetG8ToErrorDiffusion(CImageProcess_StageInformation* s);
    void DoG8ToErrorDiffusion(CImageProcess_StageInformation* s);
    void TerminateG8ToErrorDiffusion(CImageProcess_StageInformation* s);
    void InitSWGamma(CImageProcess_StageInformation* s);
    void ResetSWGamma(CImageProcess_StageInformation* s);
    void DoSWGamma(CImageProcess_StageInformation* s);

    void InitBiLinearScale(CImageProcess_StageInformation* s);
    void ResetBiLinearScale(CImageProcess_StageInformation* s);
    void DoBiLinearScale(CImageProcess_StageInformation* s);
    void TerminateBiLinearScale(CImageProcess_StageInformation* s);
    void InitNearestScale(CImageProcess_StageInformation* s);
    void ResetNearestScale(CImageProcess_StageInformation* s);
    void DoNearestScale(CImageProcess_StageInformation* s);
    void TerminateNearestScale(CImageProcess_StageInformation* s);
    void InitHighQualityScaleUp(CImageProcess_StageInformation* s);
    void ResetHighQualityScaleUp(CImageProcess_StageInformation* s);
    void DoHighQualityScaleUp(CImageProcess_StageInformation* s);
    void InitCutImage(CImageProcess_StageInformation* s);
    void ResetCutImage(CImageProcess_StageInformation* s);
    void DoCutImage(CImageProcess_StageInformation* s);
    void TerminateCutImage(CImageProcess_StageInformation* s);
    void InitLineDifference(CImageProcess_StageInformation* s);
    void ResetLineDifference(CImageProcess_StageInformation* s);
    void DoLineDifference(CImageProcess_StageInformation* s);
    void TerminateLineDifference(CImageProcess_StageInformation* s);
    void InitHorizontalMirror(CImageProcess_StageInformation* s);
    void ResetHorizontalMirror(CImageProcess_StageInformation* s);
    void DoHorizontalMirror(CImageProcess_StageInformation* s);
    void InitLeftRightPadding(CImageProcess_StageInformation* s);
    void ResetLeftRightPadding(CImageProcess_StageInformation* s);
    void DoLeftRightPadding(CImageProcess_StageInformation* s);
    void InitNoProcessing(CImageProcess_StageInformation* s);
    void ResetNoProcessing(CImageProcess_StageInformation* s);
    void DoNoProcessing(CImageProcess_StageInformation* s);

    void InitR2YCCToC24(CImageProcess_StageInformation* s);
    void ResetR2YCCToC24(CImageProcess_StageInformation* s);
    void DoR2YCCToC24(CImageProcess_StageInformation* s);
    void InitC24ToR2YCC(CImageProcess_StageInformation* s);
    void ResetC24ToR2YCC(CImageProcess_StageInformation* s);
    void DoC24ToR2YCC(CImageProcess_StageInformation* s);
    void InitMarloColorPack(CImageProcess_StageInformation* s);
    void ResetMarloColorPack(CImageProcess_StageInformation* s);
    void DoMarloColorPack(CImageProcess_StageInformation* s);
    void InitBackgroundColorUnpack(CImageProcess_StageInformation* s);
    void ResetBackgroundColorUnpack(CImageProcess_StageInformation* s);
    void DoBackgroundColorUnpack(CImageProcess_StageInformation* s);
    void InitDolmenYCC422ToC24(CImageProcess_StageInformation* s);
    void ResetDolmenYCC422ToC24(CImageProcess_StageInformation* s);
    void DoDolmenYCC422ToC24(CImageProcess_StageInformation* s);
    void InitDolmenYCC422ToTrueGray(CImageProcess_StageInformation* s);
    void ResetDolmenYCC422ToTrueGray(CImageProcess_StageInformation* s);
    void DoDolmenYCC422ToTrueGray(CImageProcess_StageInformation* s);
    void InitDolmenCisPack(CImageProcess_StageInformation* s);
    void ResetDolmenCisPack(CImageProcess_StageInformation* s);
    void DoDolmenCisPack(CImageProcess_StageInformation* s);
    void InitHask02RgbCisPack(CImageProcess_StageInformation* s);
    void ResetHask02RgbCisPack(CImageProcess_StageInformation* s);
    void DoHask02RgbCisPack(CImageProcess_StageInformation* s);

    uint32_t dwStageCount = 0;
    uint32_t dwInitializedCount = 0;
    CImageProcess_StageInformation* pStages = nullptr;
    unsigned char* pParameterCopies = nullptr;
    const CImageProcess_FunctionTable** pRows = nullptr;
    uint32_t dwShortStatus = 0;
    uint32_t dwTag = 0;
};

#endif

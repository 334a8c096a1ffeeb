// CFenna04: CTarro25 with SET WINDOW before every page, its own transfer size for device
// JPEG and the special gamma of its filtered gray and bilevel scans.
#ifndef CFENNA04_H
#define CFENNA04_H

#include "CTarro25.h"

extern const Device_Features Fenna04Features[];

class CFenna04 : public CTarro25 {
public:
    CFenna04();
    explicit CFenna04(const Device_Features* list);
    ~CFenna04() override;
    static CScanner* Create();

    uint32_t GetTransferSize() override;
    void AdjustSendingGammaTable(unsigned char* table, unsigned char channel, tagScanParameter* parameter) override;

    // Its own debug transfer size stays 0: the "MarloTransferSize" that CTarro25 read is not
    // used by this model.
    uint32_t dwFenna04DebugTransferSize = 0;
    uint32_t dwJpegTransferSize = 0x20000;

private:
    void InitializeVariables();
};

#endif

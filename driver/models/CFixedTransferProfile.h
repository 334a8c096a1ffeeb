// CFixedTransferProfile: the models whose every device read has the same size, whatever the
// scan parameter; the debug configuration may set that size.
#ifndef CFIXEDTRANSFERPROFILE_H
#define CFIXEDTRANSFERPROFILE_H

#include "CScanner.h"

class CFixedTransferProfile : public CScanner {
public:
    uint32_t GetTransferSize() override;

protected:
    CFixedTransferProfile(const Device_Features* list, uint32_t transferSize);
};

#endif

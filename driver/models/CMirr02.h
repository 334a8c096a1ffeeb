// CMirr02: the CMirr01 rules with gray requests scanned in gray, and a larger transfer size.
#ifndef CMIRR02_H
#define CMIRR02_H

#include "CMirr01.h"

extern const Device_Features Mirr02Features[];

class CMirr02 : public CMirr01 {
public:
    CMirr02();
    explicit CMirr02(const Device_Features* list);
    static CScanner* Create();
};

#endif

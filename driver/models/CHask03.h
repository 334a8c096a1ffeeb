// CHask03: a model described by its features and transfer size; every rule is the profile base class's.
#ifndef CHASK03_H
#define CHASK03_H

#include "CScanner.h"

extern const Device_Features Hask03Features[];

class CHask03 : public CScanner {
public:
    CHask03();
    explicit CHask03(const Device_Features* list);
    static CScanner* Create();
};

#endif

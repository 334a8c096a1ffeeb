// CHask01: a member of the CTarro19 lineage that differs by its features and constructor values.
#ifndef CHASK01_H
#define CHASK01_H

#include "CTarro19.h"

extern const Device_Features Hask01Features[];

class CHask01 : public CTarro19 {
public:
    CHask01();
    explicit CHask01(const Device_Features* list);
    static CScanner* Create();
};

#endif

// CHask04: a member of the CTarro19 lineage that differs by its features and constructor values.
#ifndef CHASK04_H
#define CHASK04_H

#include "CTarro19.h"

extern const Device_Features Hask04Features[];

class CHask04 : public CTarro19 {
public:
    CHask04();
    explicit CHask04(const Device_Features* list);
    static CScanner* Create();
};

#endif

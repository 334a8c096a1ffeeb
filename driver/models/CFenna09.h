// CFenna09: a member of the CTarro19 lineage that differs by its features and constructor values.
#ifndef CFENNA09_H
#define CFENNA09_H

#include "CTarro19.h"

extern const Device_Features Fenna09Features[];

class CFenna09 : public CTarro19 {
public:
    CFenna09();
    explicit CFenna09(const Device_Features* list);
    static CScanner* Create();
};

#endif

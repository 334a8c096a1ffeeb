// CTarro29: feature list, construction and its scan-parameter rules.
#include "CTarro29.h"

const Device_Features Tarro29Features[] = {DF(9), DF(10), DF(11), DF(13), DF(30), DF(17), DF(31), DF(20), DF(37),
                                           DF(38), DF(40), DeviceFeaturesEnd};

CTarro29::CTarro29() : CTarro29(Tarro29Features) {}

// The constructor values are set once more, the debug configuration read again.
CTarro29::CTarro29(const Device_Features* list) : CTarro04(list) { InitializeDolmenVariables(); }

CScanner* CTarro29::Create() { return new CTarro29(); }

void CTarro29::InitializeNewScanParameter() { RunDolmenRules(Tarro29Rules); }

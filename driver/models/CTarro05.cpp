// CTarro05: feature list, construction and its scan-parameter rules.
#include "CTarro05.h"

const Device_Features Tarro05Features[] = {DF(9), DF(10), DF(11), DF(13), DF(30), DF(17), DF(31), DF(20), DF(37),
                                           DF(38), DF(40), DeviceFeaturesEnd};

CTarro05::CTarro05() : CTarro05(Tarro05Features) {}

// The constructor values are set once more, the debug configuration read again.
CTarro05::CTarro05(const Device_Features* list) : CTarro04(list) { InitializeDolmenVariables(); }

CScanner* CTarro05::Create() { return new CTarro05(); }

void CTarro05::InitializeNewScanParameter() { RunDolmenRules(Tarro05Rules); }

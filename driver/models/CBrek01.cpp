// CBrek01: feature list, construction and its scan-parameter rules.
#include "CBrek01.h"

const Device_Features Brek01Features[] = {DF(9), DF(10), DF(11), DF(13), DF(30), DF(17), DF(31), DF(20), DF(37), DF(38),
                                          DF(40), DeviceFeaturesEnd};

CBrek01::CBrek01() : CBrek01(Brek01Features) {}

// The constructor values are set once more, the debug configuration read again.
CBrek01::CBrek01(const Device_Features* list) : CTarro05(list) { InitializeDolmenVariables(); }

CScanner* CBrek01::Create() { return new CBrek01(); }

void CBrek01::InitializeNewScanParameter() { RunDolmenRules(Brek01Rules); }

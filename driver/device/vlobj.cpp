// The driver's status table and the lookups from a long status code to its short code and
// text. Table order matters: the first record with a matching long code wins.
#include "vlobj.h"

// Maps each long status to its short code and text. FindRecord scans from the top and stops at the
// record whose short code is 0xFFFF, so that sentinel must stay last and new records go before it.
// A long code listed twice resolves to its first record: 3004 yields short code 5 and "RAM error",
// never 193. Several long codes share one short code, such as 103 for the paper jams.
const VlErrorRecord VLObj::ErrorTable[64] = {
    {0, 0, "OK"},
    {150, 2000, "Driver Busy"},
    {162, 2001, "Scanner Busy"},
    {162, 2002, "IO Port busy"},
    {131, 2003, "HandShake Time Out"},
    {155, 2004, "Scanner Connect Failed"},
    {151, 2005, "Parameter Check Error"},
    {127, 2006, "Allocate Memory Failed"},
    {178, 2007, "Lamp Error"},
    {179, 2008, "Scanner locked"},
    {164, 2009, "Scanner Warm up"},
    {159, 2010, "Read Abort"},
    {2, 2011, "Register R/W Verify Failed"},
    {2, 2012, "Memory RW Verify Failed"},
    {103, 2013, "Paper Jam"},
    {104, 2014, "ADF Cover Open"},
    {105, 2015, "No paper in ADF"},
    {107, 2016, "no Transparancy kit"},
    {108, 2017, "Transparancy Kit power off"},
    {125, 2018, "not find winaspi"},
    {129, 2019, "not find scanner"},
    {7, 2020, "calibration fail"},
    {176, 2021, "Back to Home Position Failed"},
    {184, 2022, "end of page"},
    {109, 2024, "Write NVRAM error"},
    {250, 2023, "System error"},
    {123, 2999, "unknow error"},
    {5, 3004, "RAM error"},
    {189, 2027, "EOP+Multifeed"},
    {173, 173, "Read data time out"},
    {172, 172, "Send data time out"},
    {104, 2028, "Endorser ADF Cover Open"},
    {103, 2029, "Endorser Paper Jam"},
    {253, 2033, "Occur skew"},
    {154, 2036, "Ultrasonic error"},
    {154, 2037, "AFE R/W test error"},
    {190, 3001, "Flatbed Home Sensor Error"},
    {191, 3002, "ADF Home Sensor Error"},
    {192, 3003, "Flatbed DRAM Error"},
    {193, 3004, "ADF DRAM Error"},
    {194, 3005, "Flatbed Lamp Error"},
    {195, 3006, "ADF Lamp Error"},
    {195, 3010, "ADF Rear Lamp Error"},
    {196, 196, "Flatbed cover open"},
    {187, 3101, "Multiple feed"},
    {7, 3201, "Manual Calibration Fail"},
    {7, 3202, "Manual Cali. Fail-Lead Edge"},
    {7, 3203, "Manual Cali. Fail-Side Edge"},
    {7, 3204, "Manual Cali. Fail-Shading"},
    {103, 3205, "Paper Jam 2"},
    {103, 3206, "Paper Jam 3"},
    {103, 3207, "Paper Jam 4"},
    {8, 3208, "Pick Up Roller"},
    {103, 3211, "Next page miss feed"},
    {103, 3212, "Next page too close"},
    {197, 3500, "IP format incorrect"},
    {198, 3501, "Invalid IP getway"},
    {199, 3502, "Invalid IP mask"},
    {200, 3503, "Invalid IP"},
    {201, 3504, "Discontinuous mask"},
    {153, 64001, "Start of page"},
    {153, 64002, "Multiple SOP and EOP"},
    {153, 64003, "Multiple EOP"},
    {0xFFFF, 0xFFFF, ""},
};

namespace {
// Scans linearly on the long code and returns null when no record before the sentinel matches;
// each caller turns null into its own fallback.
const VlErrorRecord* FindRecord(uint32_t longStatus)
{
    for (const VlErrorRecord* r = VLObj::ErrorTable; r->dwShort != 0xFFFF; ++r)
        if (r->dwLong == longStatus)
            return r;
    return nullptr;
}

// Long codes 3301 to 3399 have no records of their own and count as paper jams before the table is
// consulted.
bool IsPaperJamRange(uint32_t longStatus) { return longStatus >= 3301 && longStatus <= 3399; }
}

uint32_t VLObj::GetShortStatusFromLong(uint32_t longStatus)
{
    const VlErrorRecord* r = FindRecord(longStatus);
    // An unlisted long code gets 123, the short code of the unknown-error record. The paper-jam
    // range is not applied here, so 3350 gives 123 here while ShortStatusOf gives 103.
    return r ? r->dwShort : 123;
}

uint32_t VLObj::ShortStatusOf(uint32_t longStatus)
{
    if (IsPaperJamRange(longStatus))
        return 103;
    return GetShortStatusFromLong(longStatus);
}

const char* VLObj::DescriptionOf(uint32_t longStatus)
{
    if (IsPaperJamRange(longStatus))
        return "Paper Jam";
    const VlErrorRecord* r = FindRecord(longStatus);
    // An unlisted code reads "Unknown", a different text from the table's own "unknow error"
    // record for 2999.
    return r ? r->szText : "Unknown";
}

uint32_t VLObj::GetStatus() const { return ShortStatusOf(GetLongStatus()); }

const char* VLObj::GetDescription() const { return DescriptionOf(GetLongStatus()); }

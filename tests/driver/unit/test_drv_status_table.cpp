// The status table: every long code maps to the short code and text the caller sees.
#include <gtest/gtest.h>

#include <string>

#include "kelvadrv.h"
#include "vlobj.h"

namespace {
// Holder gives each case a fresh VLObj whose only status is the long code passed in.
class Holder : public VLObj {
public:
    explicit Holder(uint32_t status) { SetLongStatus(status); }
};
}

TEST(StatusTable, LongCodeGivesShortCodeAndText)
{
    struct Case {
        uint32_t longCode;
        uint32_t shortCode;
        const char* text;
    } cases[] = {
        {0, 0, "OK"},
        {2000, 150, "Driver Busy"},
        {2005, 151, "Parameter Check Error"},
        {2006, 127, "Allocate Memory Failed"},
        {2009, 164, "Scanner Warm up"},
        {2019, 129, "not find scanner"},
        {2022, 184, "end of page"},
        {2023, 250, "System error"},
        {2024, 109, "Write NVRAM error"},
        {2027, 189, "EOP+Multifeed"},
        {3004, 5, "RAM error"},
        {173, 173, "Read data time out"},
        {196, 196, "Flatbed cover open"},
        {3101, 187, "Multiple feed"},
        {3350, 103, "Paper Jam"},
        {3301, 103, "Paper Jam"},
        {3399, 103, "Paper Jam"},
        {3300, 123, "Unknown"},
        {3400, 123, "Unknown"},
        {3012, 123, "Unknown"},
        {113, 123, "Unknown"},
        {64003, 153, "Multiple EOP"},
    };
    // The short code and the text both come from the long code. Codes 173 and 196 map to
    // themselves. Everything from 3301 to 3399 is Paper Jam, 103, while 3300 and 3400 just outside
    // that range, and unlisted codes such as 3012 and 113, fall to 123, Unknown.
    for (const Case& c : cases) {
        Holder h(c.longCode);
        EXPECT_EQ(c.shortCode, h.GetStatus()) << c.longCode;
        EXPECT_EQ(std::string(c.text), h.GetDescription()) << c.longCode;
    }
}

TEST(StatusTable, ShortFromLongHasNoPaperJamRange)
{
    // GetShortStatusFromLong does not apply the jam range: 3350 gives 123 here, although through
    // SetLongStatus it gives 103. 0xFFFF, the terminator's value, also gives 123.
    EXPECT_EQ(123u, VLObj::GetShortStatusFromLong(3350));
    EXPECT_EQ(5u, VLObj::GetShortStatusFromLong(3004));
    EXPECT_EQ(123u, VLObj::GetShortStatusFromLong(0xFFFF));
}

TEST(StatusTable, TableShapeAndTerminator)
{
    // Entries 0 to 62 are real records and entry 63 is the terminator, with both codes 0xFFFF. No
    // real entry has a short code of 0xFFFF, and every text is under 32 characters.
    const VlErrorRecord* table = VLObj::ErrorTable;
    EXPECT_EQ(0xFFFFu, table[63].dwShort);
    EXPECT_EQ(0xFFFFu, table[63].dwLong);
    for (int i = 0; i < 63; ++i) {
        EXPECT_NE(0xFFFFu, table[i].dwShort) << i;
        EXPECT_LT(std::string(table[i].szText).size(), 32u) << i;
    }
    // 2024 stands before 2023, and long 3004 twice with the first (short 5) winning.
    int pos2023 = -1, pos2024 = -1;
    // The loop keeps the last index at which each long code appears, and -1 when it never appears.
    for (int i = 0; i < 63; ++i) {
        if (table[i].dwLong == 2023)
            pos2023 = i;
        if (table[i].dwLong == 2024)
            pos2024 = i;
    }
    EXPECT_LT(pos2024, pos2023);
}

// The named pairs of the caller's header are the status table's pairs.
TEST(StatusTable, NamedPairsMatchTheTable)
{
    struct Pair {
        uint32_t shortCode, longCode;
    } pairs[] = {
        {KELVADRV_SHORT_OK, KELVADRV_LONG_OK},
        {KELVADRV_SHORT_DRIVER_BUSY, KELVADRV_LONG_DRIVER_BUSY},
        {KELVADRV_SHORT_PARAMETER_CHECK_ERROR, KELVADRV_LONG_PARAMETER_CHECK_ERROR},
        {KELVADRV_SHORT_ALLOCATE_MEMORY_FAILED, KELVADRV_LONG_ALLOCATE_MEMORY_FAILED},
        {KELVADRV_SHORT_SCANNER_WARM_UP, KELVADRV_LONG_SCANNER_WARM_UP},
        {KELVADRV_SHORT_NO_PAPER_IN_ADF, KELVADRV_LONG_NO_PAPER_IN_ADF},
        {KELVADRV_SHORT_NO_SCANNER, KELVADRV_LONG_NO_SCANNER},
        {KELVADRV_SHORT_END_OF_PAGE, KELVADRV_LONG_END_OF_PAGE},
        {KELVADRV_SHORT_SYSTEM_ERROR, KELVADRV_LONG_SYSTEM_ERROR},
        {KELVADRV_SHORT_END_OF_PAGE_MULTIFEED, KELVADRV_LONG_END_OF_PAGE_MULTIFEED},
        {KELVADRV_SHORT_OCCUR_SKEW, KELVADRV_LONG_OCCUR_SKEW},
        {KELVADRV_SHORT_MULTIPLE_FEED, KELVADRV_LONG_MULTIPLE_FEED},
        {KELVADRV_SHORT_MULTIPLE_EOP, KELVADRV_LONG_MULTIPLE_EOP},
    };
    // ShortStatusOf turns each named long code into its named short code.
    for (const Pair& p : pairs)
        EXPECT_EQ(p.shortCode, VLObj::ShortStatusOf(p.longCode)) << p.longCode;
    // Both ends of the named jam range give 103, Paper Jam.
    EXPECT_EQ(103u, VLObj::ShortStatusOf(KELVADRV_LONG_PAPER_JAM_FIRST));
    EXPECT_EQ(103u, VLObj::ShortStatusOf(KELVADRV_LONG_PAPER_JAM_LAST));
}

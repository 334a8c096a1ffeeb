// Commands that do not wait for the scanner (TEST UNIT READY, INQUIRY, SET WINDOW), one of
// whose transfers completes, every byte moved, in the very instant its time-out runs out,
// through the exported functions against the simulated scanner.
#include <string>

#include "test_scanjob_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr unsigned kPixels = 200;
constexpr unsigned kLines = 20;

enum class Phase { Block, Data, Status };

struct InstantCase {
    const char* name;
    int opcode;      // the command whose transfer completes as its time-out runs out
    unsigned which;  // its occurrence in the call's traffic (1 = the first)
    Phase phase;
};

void PrintTo(const InstantCase& c, std::ostream* out) { *out << c.name; }

// Where a command's transfer falls in the device's bulk traffic: the count of earlier
// transfers of the same direction, and that direction.
struct Slot {
    unsigned nth;
    int direction;
};

// The slot of the case's transfer in a transcript in which every phase moved in one transfer;
// *transfers receives the transfers the whole transcript accounts for.
Slot SlotOf(const std::vector<usbsim_transcript_entry>& entries, const InstantCase& c, unsigned* transfers)
{
    Slot slot{0, USBSIM_DIR_NONE};
    unsigned outs = 0;
    unsigned ins = 0;
    unsigned seen = 0;
    for (const auto& e : entries) {
        const bool target = e.command[0] == c.opcode && ++seen == c.which;
        const bool hasData = e.data_length > 0;
        if (target && c.phase == Phase::Block)
            slot = {outs + 1, USBSIM_DIR_OUT};
        ++outs;
        if (target && c.phase == Phase::Data && hasData)
            slot = e.direction == USBSIM_DIR_OUT ? Slot{outs + 1, USBSIM_DIR_OUT} : Slot{ins + 1, USBSIM_DIR_IN};
        outs += hasData && e.direction == USBSIM_DIR_OUT;
        ins += hasData && e.direction == USBSIM_DIR_IN;
        if (target && c.phase == Phase::Status)
            slot = {ins + 1, USBSIM_DIR_IN};
        ins += e.status != -1;
    }
    *transfers = outs + ins;
    return slot;
}

unsigned Transfers(int device)
{
    usbsim_device_state state;
    usbsim_get_state(device, &state);
    return state.transfers;
}

class TransferCompletesAtItsTimeOut : public ScanJobTest, public ::testing::WithParamInterface<InstantCase> {
protected:
    // The exported call that sends the case's command, and what its caller gets from it: the
    // results, then the data handed back.
    Bytes Call(int opcode)
    {
        switch (opcode) {
        case 0x00: {
            // Feature 18 models settle new edge data with TEST UNIT READY.
            AddProfileFeature(18);
            EdgeData edges = {1, 2, 3, 4, 5, 6};
            return {(unsigned char)SendEdgeData(&edges, 0)};
        }
        case 0x12: {
            SCANNERABILITYEX ability;
            const int result = GetLogicalScannerAbilityEx(&ability, 1);
            Bytes got{(unsigned char)result};
            got.insert(got.end(), (unsigned char*)&ability, (unsigned char*)&ability + sizeof ability);
            return got;
        }
        default: {
            usbsim_scan_load(device, 1);
            tagScanParameter p = PageParameter(kPixels, kLines);
            Bytes got{(unsigned char)SetScanParameter(&p), (unsigned char)StartScanJob(),
                      (unsigned char)StartScan()};
            const Page page = ReadPage(1 << 16);
            got.push_back((unsigned char)page.result);
            got.insert(got.end(), page.bytes.begin(), page.bytes.end());
            got.push_back((unsigned char)StopScan());
            got.push_back((unsigned char)EndScanJob());
            return got;
        }
        }
    }
};

// Such a transfer is done: the call gives its caller what it gives without the fault, and the
// device sees each command block once. A transport that counts the time-out as a failure
// fails the call with 250/2023 (commands that wait for the scanner hide this: they wait on).
TEST_P(TransferCompletesAtItsTimeOut, CountsAsDone)
{
    const InstantCase& c = GetParam();
    Open(0);
    unsigned char unit1[USBSIM_INQUIRY_SIZE];
    usbsim_default_inquiry(unit1);
    ASSERT_EQ(0, usbsim_set_inquiry(device, 1, unit1, sizeof unit1));

    // The first call reads what the driver keeps for later calls: the second is the reference.
    Bytes reference;
    std::vector<std::string> referenceBlocks;
    Slot slot{};
    for (int round = 0; round < 2; ++round) {
        usbsim_transcript_clear();
        const unsigned before = Transfers(device);
        reference = Call(c.opcode);
        referenceBlocks = Blocks();
        unsigned transfers = 0;
        slot = SlotOf(Transcript(), c, &transfers);
        ASSERT_EQ(Transfers(device) - before, transfers) << "a phase moved in more than one transfer";
    }
    ASSERT_EQ(1, reference[0]);
    ASSERT_NE(USBSIM_DIR_NONE, slot.direction) << "the call never sent the command";

    usbsim_transcript_clear();
    ASSERT_EQ(0, usbsim_fault_transfer(device, slot.nth, slot.direction, USBSIM_TRANSFER_TIMEOUT_TAKES, 0));
    const Bytes got = Call(c.opcode);
    EXPECT_EQ(reference, got) << ShortStatus() << "/" << LongStatus();
    EXPECT_EQ(referenceBlocks, Blocks()) << "each command block once";
    if (::testing::Test::HasFailure())
        usbsim_transcript_dump(stderr);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, TransferCompletesAtItsTimeOut,
    ::testing::Values(InstantCase{"TestUnitReadyBlock", 0x00, 1, Phase::Block},
                      InstantCase{"TestUnitReadyStatus", 0x00, 1, Phase::Status},
                      InstantCase{"InquiryBlock", 0x12, 2, Phase::Block},
                      InstantCase{"InquiryData", 0x12, 2, Phase::Data},
                      InstantCase{"InquiryStatus", 0x12, 2, Phase::Status},
                      InstantCase{"SetWindowBlock", 0x24, 1, Phase::Block},
                      InstantCase{"SetWindowData", 0x24, 1, Phase::Data},
                      InstantCase{"SetWindowStatus", 0x24, 1, Phase::Status}),
    [](const ::testing::TestParamInfo<InstantCase>& info) { return info.param.name; });

}

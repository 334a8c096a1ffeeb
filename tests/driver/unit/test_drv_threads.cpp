// Threaded parts of the driver: the buffered log with its writer thread (ring wrap, drain
// at close, many writers, thread columns) and commands from two threads on one command
// object, each seeing its own status. Every test runs under a watchdog.
#include <atomic>
#include <map>
#include <memory>
#include <thread>

#include "UsbIOLibUsb.h"
#include "drv_log_support.h"
#include "drv_test_support.h"

namespace {

class BufferedLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ArmWatchdog(90);
        ASSERT_TRUE(folder.Ready()) << folder.Problem();
        DrvLogFolder::WriteConfig("DebugLevel 2\n");
    }
    void TearDown() override
    {
        TerminateDriver();
        DisarmWatchdog();
    }
    DrvLogFolder folder;
};

std::vector<std::string> MessagesStartingWith(const std::string& head)
{
    std::vector<std::string> out;
    for (const auto& line : DrvLogFolder::OwnLines())
        if (Message(line).rfind(head, 0) == 0)
            out.push_back(Message(line));
    return out;
}

// Lines "wrap NNNNN " and 0 to 299 more characters: many lengths, so a wrap of the ring falls
// anywhere in a line.
void WriteWrapLines(int count)
{
    const std::string filler(300, 'f');
    for (int i = 0; i < count; ++i)
        DbgPrintf(1, "wrap %05d %.*s", i, i % 300, filler.c_str());
}

// The log holds every line WriteWrapLines wrote, once, whole and in order.
void ExpectWrapLines(int count)
{
    auto lines = MessagesStartingWith("wrap ");
    ASSERT_EQ((size_t)count, lines.size());
    for (int i = 0; i < count; ++i) {
        char head[32];
        snprintf(head, sizeof head, "wrap %05d ", i);
        ASSERT_EQ(0u, lines[i].rfind(head, 0)) << lines[i];
        ASSERT_EQ(strlen(head) + (size_t)(i % 300), lines[i].size()) << lines[i];
    }
}

TEST_F(BufferedLogTest, LinesAreDrainedBeforeTerminateReturns)
{
    ASSERT_EQ(1, InitializeDriver());
    for (int i = 0; i < 3000; ++i)
        DbgPrintf(1, "line %05d", i);
    ASSERT_EQ(1, TerminateDriver());
    LogNeighbour neighbour;
    ASSERT_TRUE(neighbour.Round());
    auto lines = MessagesStartingWith("line ");
    ASSERT_EQ(3000u, lines.size());
    for (int i = 0; i < 3000; ++i) {
        char expected[16];
        snprintf(expected, sizeof expected, "line %05d", i);
        ASSERT_EQ(expected, lines[i]);
    }
    auto all = DrvLogFolder::OwnLines();
    EXPECT_EQ("<= TerminateDriver ret=1", Message(all.back()));
}

TEST_F(BufferedLogTest, RingWrapsWithoutLosingOrRepeatingLines)
{
    ASSERT_EQ(1, InitializeDriver());
    // About three ring sizes of text.
    WriteWrapLines(5000);
    ASSERT_EQ(1, TerminateDriver());
    ExpectWrapLines(5000);
}

// Another process appends to the same log file all the while: the ring's bytes reach the file
// in whole lines, also across the ring's end, so no line of either process is split by the
// other's.
TEST_F(BufferedLogTest, AnotherProcessAppendingSplitsNoLine)
{
    ASSERT_EQ(1, InitializeDriver());
    {
        LogNeighbour neighbour(true);
        ASSERT_TRUE(neighbour.Round());
        WriteWrapLines(20000);
        ASSERT_EQ(1, TerminateDriver());
    }
    ASSERT_NO_FATAL_FAILURE(ExpectWrapLines(20000));
    size_t torn = 0;
    for (const auto& line : DrvLogFolder::OwnLines())
        torn += line.empty() || line.back() != '\r';
    EXPECT_EQ(0u, torn);
}

TEST_F(BufferedLogTest, OverlongLineIsCutNotOverrun)
{
    ASSERT_EQ(1, InitializeDriver());
    std::string huge(20000, 'h');
    int written = DbgPrintf(1, "%s", huge.c_str());
    EXPECT_GT(written, 0);
    EXPECT_LE(written, 4096);
    DbgPrintf(1, "after the long line");
    TerminateDriver();
    auto lines = DrvLogFolder::OwnLines();
    bool found = false;
    for (const auto& line : lines) {
        EXPECT_LE(line.size(), 4096u);
        found = found || Message(line) == "after the long line";
    }
    EXPECT_TRUE(found);
}

TEST_F(BufferedLogTest, ManyThreadsWriteWholeLines)
{
    ASSERT_EQ(1, InitializeDriver());
    const int threads = 4, each = 1500;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([t] {
            for (int i = 0; i < each; ++i)
                DbgPrintf(1, "worker %d line %d end", t, i);
        });
    for (auto& w : workers)
        w.join();
    ASSERT_EQ(1, TerminateDriver());
    std::map<int, int> next;
    int total = 0;
    for (const auto& message : MessagesStartingWith("worker ")) {
        int t = -1, i = -1;
        char end[8] = {};
        ASSERT_EQ(3, sscanf(message.c_str(), "worker %d line %d %7s", &t, &i, end)) << message;
        EXPECT_STREQ("end", end);
        EXPECT_EQ(next[t], i) << "thread " << t;
        next[t] = i + 1;
        ++total;
    }
    EXPECT_EQ(threads * each, total);
}

TEST_F(BufferedLogTest, ThreadColumnsIndentLines)
{
    ASSERT_EQ(1, InitializeDriver());
    std::atomic<int> step{0};
    auto worker = [&](int column) {
        unsigned long id = GetCurrentVlThreadId();
        while (step.load() != column - 1)
            std::this_thread::yield();
        EXPECT_TRUE(DbgNewThread(id));
        DbgPrintf(1, "column %d", column);
        step = column;
        while (step.load() != 3)
            std::this_thread::yield();
        EXPECT_TRUE(DbgDelThread(id));
    };
    std::thread first(worker, 1);
    std::thread second(worker, 2);
    while (step.load() != 2)
        std::this_thread::yield();
    step = 3;
    first.join();
    second.join();
    DbgPrintf(1, "creator");
    EXPECT_FALSE(DbgDelThread(12345));
    TerminateDriver();
    std::map<std::string, std::string> found;
    for (const auto& line : DrvLogFolder::OwnLines()) {
        std::string message = Message(line);
        size_t text = message.find_first_not_of(' ');
        if (text != std::string::npos)
            found[message.substr(text)] = message.substr(0, text);
    }
    EXPECT_EQ("    ", found["column 1"]);
    EXPECT_EQ("        ", found["column 2"]);
    EXPECT_EQ("", found["creator"]);
}

TEST(BufferedLog, EightColumnsAtMost)
{
    ArmWatchdog(30);
    DrvLogFolder folder;
    ASSERT_TRUE(folder.Ready()) << folder.Problem();
    DrvLogFolder::WriteConfig("DebugLevel 1\n");
    InitializeDriver();
    for (unsigned long id = 1; id <= 7; ++id)
        EXPECT_TRUE(DbgNewThread(id)) << id;
    EXPECT_FALSE(DbgNewThread(8));
    EXPECT_TRUE(DbgDelThread(3));
    EXPECT_TRUE(DbgNewThread(8));
    TerminateDriver();
    DisarmWatchdog();
}

class ConcurrentCommandTest : public SimTest {};

TEST_F(ConcurrentCommandTest, EachThreadSeesItsOwnStatus)
{
    int device = usbsim_add_scanner(nullptr);
    VlDrvDeviceInformation record = UsbRecord();
    std::unique_ptr<IoObject> io(CUsbIO::Create(&record));
    ASSERT_TRUE(io);
    // READ of this data type is an illegal request: a check condition with an automatic
    // REQUEST SENSE on every call, while the other thread's NVRAM reads succeed.
    usbsim_set_read_data(device, kUnmodelledDataType, nullptr, 0);
    unsigned char probe[16];
    ASSERT_FALSE(io->Read(probe, sizeof probe, kUnmodelledDataType, 0));
    const uint32_t refused = io->GetLongStatus();
    ASSERT_NE(0u, refused);
    ASSERT_NE(2023u, refused);
    usbsim_transcript_clear();
    const int rounds = 300;
    std::atomic<int> wrongFailing{0}, wrongGood{0};
    std::thread failing([&] {
        unsigned char data[16];
        for (int i = 0; i < rounds; ++i) {
            if (io->Read(data, sizeof data, kUnmodelledDataType, 0) || io->GetLongStatus() != refused)
                ++wrongFailing;
        }
    });
    std::thread good([&] {
        unsigned char data[128];
        for (int i = 0; i < rounds; ++i) {
            if (!io->Read(data, sizeof data, 0x69, 0) || io->GetLongStatus() != 0)
                ++wrongGood;
        }
    });
    failing.join();
    good.join();
    EXPECT_EQ(0, wrongFailing.load());
    EXPECT_EQ(0, wrongGood.load());
    EXPECT_EQ((size_t)rounds, usbsim_transcript_count_opcode(device, 0x03));
    // The sense exchange always follows its own command directly.
    auto entries = Transcript();
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].command[0] == 0x03) {
            ASSERT_GT(i, 0u);
            EXPECT_EQ(kUnmodelledDataType, entries[i - 1].command[2]);
        }
}

// A time-out set while another thread's commands run takes effect between commands.
// While a scan job holds the device, another thread's transaction takes back neither the
// job's cancel nor, after a torn transfer, re-opens the device between the job's commands;
// the job's end gives the device back.
TEST_F(ConcurrentCommandTest, JobsHoldOutlastsOtherThreadsTransactions)
{
    int device = usbsim_add_scanner(nullptr);
    VlDrvDeviceInformation record = UsbRecord();
    std::unique_ptr<IoObject> io(CUsbIO::Create(&record));
    ASSERT_TRUE(io);
    ASSERT_TRUE(io->IoLockStart());
    io->HoldForJob(true);
    io->AbortDeviceWait();
    std::thread([&] { EXPECT_TRUE(io->IoLockStart()); }).join();
    // A fault of the bus tears the transfer (a cut by the cancel would be brought back in step).
    usbsim_fault_transfer(device, 1, USBSIM_DIR_IN, USBSIM_TRANSFER_FAIL, 0);
    EXPECT_FALSE(io->StartScan(true, false)) << "the cancel was taken back";
    usbsim_device_state before;
    ASSERT_EQ(0, usbsim_get_state(device, &before));
    std::thread([&] {
        EXPECT_FALSE(io->IoLockStart());
        EXPECT_EQ(2023u, io->GetLongStatus());
    }).join();
    usbsim_device_state after;
    ASSERT_EQ(0, usbsim_get_state(device, &after));
    EXPECT_EQ(before.resets, after.resets) << "re-opened under the job";
    io->HoldForJob(false);
    EXPECT_TRUE(io->IoLockStart());
    EXPECT_TRUE(io->StartScan(true, false));
}

TEST_F(ConcurrentCommandTest, TimeoutsSetWhileCommandsRun)
{
    usbsim_add_scanner(nullptr);
    VlDrvDeviceInformation record = UsbRecord();
    std::unique_ptr<IoObject> io(CUsbIO::Create(&record));
    ASSERT_TRUE(io);
    std::atomic<bool> stop{false};
    std::atomic<int> failed{0};
    std::thread commands([&] {
        while (!stop)
            failed += io->TestUnit() ? 0 : 1;
    });
    for (unsigned i = 1; i <= 500; ++i)
        io->SetTimeout(1000 + i, 2000 + i);
    stop = true;
    commands.join();
    EXPECT_EQ(0, failed.load());
    IoObject::CommandTimeout t = io->TimeoutPolicy(IoObject::bInquiryCommand);
    EXPECT_EQ(1500u, t.dwInMs);
    EXPECT_EQ(2500u, t.dwOutMs);
}

// A frontend may list devices or re-initialise on one thread while another uses the open
// scanner: the device list and the command object must outlive every call that uses them.
TEST_F(ConcurrentCommandTest, ReinitialisingWhileAnotherThreadUsesTheScanner)
{
    usbsim_add_scanner("SER-A");
    usbsim_add_scanner("SER-B");
    InitializeDriver();
    ASSERT_EQ(1, InitializeScanner());
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::thread user([&] {
        while (!stop) {
            unsigned char lamp = 0;
            unsigned int shortCode = 0, longCode = 0;
            Internal_GetLightStatus(&lamp, &shortCode, &longCode);
            SCANNERABILITYEX ability;
            GetLogicalScannerAbilityEx(&ability, 0);
            DeviceInformation* list = nullptr;
            unsigned int count = 0;
            GetDeviceList(&list, &count, 0);
            DestroyDeviceList(list);
            ++calls;
        }
    });
    int rebuilt = 0;
    for (int i = 0; i < 40; ++i)
        rebuilt += InitializeScanner();
    // Keep rebuilding until the other thread has run through its calls a few times.
    while (calls < 20)
        rebuilt += InitializeScanner();
    stop = true;
    user.join();
    EXPECT_GE(rebuilt, 40);
}
}

// The debug log written directly (unbuffered): configuration keys, levels, line format,
// hex dumps, log text that is never a format, and the ownership rules of the shared
// configuration folder.
#include <sys/stat.h>

#include <functional>
#include <iostream>

#include "DbgPrint.h"
#include "drv_log_support.h"

namespace {

// Fixture that gives each test a DrvLogFolder and stops the test before its body when the folder
// is not Ready, reporting the folder's Problem() text; TearDown terminates the driver even when a
// test failed part way, so an open log or a raised level does not reach the next test.
class DebugLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.Ready()) << folder.Problem();
    }
    void TearDown() override { TerminateDriver(); }
    DrvLogFolder folder;
};

// "pid-tid:" in hexadecimal, the processor time with three decimals, " : ", text, CR.
bool WellFormed(const std::string& line)
{
    // at is a cursor shared by the three lambdas, and each one moves it past what it read. Trace
    // of "1a2b-3c:12.345 : hi\r": hex reads 1a2b, "-" matches, hex reads 3c, ":" matches, digits
    // counts 2, "." matches, digits counts exactly 3, " : " matches, and the last character is CR.
    size_t at = 0;
    auto hex = [&]() {
        size_t from = at;
        while (at < line.size() && isxdigit((unsigned char)line[at]))
            ++at;
        // True only when at least one hex digit was consumed, so an empty pid or tid field fails
        // the line.
        return at > from;
    };
    auto digits = [&]() {
        size_t from = at;
        while (at < line.size() && isdigit((unsigned char)line[at]))
            ++at;
        // Returns how many digits were read; the caller asks for at least one before the point and
        // exactly three after it.
        return at - from;
    };
    auto expect = [&](const char* text) {
        size_t n = strlen(text);
        // at moves by the whole length even on a mismatch; the && chain stops at the first false,
        // so the overshoot is never used.
        bool ok = line.compare(at, n, text) == 0;
        at += n;
        return ok;
    };
    // Only the prefix up to " : " and the final CR are checked; the message text between them is
    // not looked at.
    return hex() && expect("-") && hex() && expect(":") && digits() > 0 && expect(".") && digits() == 3 &&
           expect(" : ") && !line.empty() && line.back() == '\r';
}

// Each line's Message() must equal the text exactly, so a line that only contains it does not
// count.
bool Contains(const std::vector<std::string>& lines, const std::string& message)
{
    for (const auto& line : lines)
        if (Message(line) == message)
            return true;
    return false;
}

// Without a configuration file the level stays 0, a level-1 print returns 0, and no line of this
// process may reach the log, even across a full initialise and terminate.
TEST_F(DebugLogTest, NoConfigurationWritesNothing)
{
    LogNeighbour neighbour;
    ASSERT_EQ(1, InitializeDriver());
    EXPECT_EQ(0u, gdwDebugLevel);
    EXPECT_EQ(0, DbgPrintf(1, "hidden"));
    ASSERT_TRUE(neighbour.Round());
    ASSERT_EQ(1, TerminateDriver());
    EXPECT_EQ(0u, DrvLogFolder::OwnLines().size());
}

TEST_F(DebugLogTest, LevelsAndLineFormat)
{
    // Words after the level number and an unknown key must not disturb parsing: the level must
    // still read as 2.
    DrvLogFolder::WriteConfig("DebugLevel 2 trailing words ignored\nBufferedLog 0\nUnknownKey 5\n");
    LogNeighbour neighbour;
    ASSERT_TRUE(neighbour.Round());
    ASSERT_EQ(1, InitializeDriver());
    EXPECT_EQ(2u, gdwDebugLevel);
    // A message at the configured level is written and returns a positive count; one level above
    // it returns 0 and must not appear.
    EXPECT_GT(DbgPrintf(2, "level two %d", 7), 0);
    EXPECT_EQ(0, DbgPrintf(3, "level three"));
    ASSERT_EQ(1, TerminateDriver());
    ASSERT_TRUE(neighbour.Round());
    auto lines = DrvLogFolder::OwnLines();
    ASSERT_GE(lines.size(), 3u);
    for (const auto& line : lines)
        EXPECT_TRUE(WellFormed(line)) << line;
    // The first own line is InitializeDriver's entry trace, with its trailing space, and the last
    // is TerminateDriver's exit trace, so nothing is logged after termination returns.
    EXPECT_EQ("=> InitializeDriver ", Message(lines.front()));
    EXPECT_TRUE(Contains(lines, "<= InitializeDriver ret=1"));
    EXPECT_TRUE(Contains(lines, "level two 7"));
    EXPECT_FALSE(Contains(lines, "level three"));
    EXPECT_EQ("<= TerminateDriver ret=1", Message(lines.back()));
    char prefix[64];
    // The pid is printed in lower-case hex without padding, as %lx gives, and the first line must
    // start with it (find returns 0).
    snprintf(prefix, sizeof prefix, "%lx-", (unsigned long)getpid());
    EXPECT_EQ(0u, lines.front().find(prefix));
}

TEST_F(DebugLogTest, LevelOneSkipsLevelTwo)
{
    // At level 1 the boundary is checked from the other side: level 1 prints, level 2 does not.
    DrvLogFolder::WriteConfig("DebugLevel 1\nBufferedLog 0\n");
    ASSERT_EQ(1, InitializeDriver());
    EXPECT_GT(DbgPrintf(1, "one"), 0);
    EXPECT_EQ(0, DbgPrintf(2, "two"));
    TerminateDriver();
    auto lines = DrvLogFolder::OwnLines();
    EXPECT_TRUE(Contains(lines, "one"));
    EXPECT_FALSE(Contains(lines, "two"));
}

TEST_F(DebugLogTest, SavePathGetsItsSlash)
{
    // The subfolder must be new. The configuration names it without a trailing slash; the driver
    // is expected to add one and write VLDrv.txt inside it.
    ASSERT_EQ(0, mkdir("/tmp/DrvLog/logs", 0700));
    DrvLogFolder::WriteConfig("DebugLevel 1\nBufferedLog 0\nSavePath /tmp/DrvLog/logs\n");
    ASSERT_EQ(1, InitializeDriver());
    EXPECT_STREQ("/tmp/DrvLog/logs/", szSavePath);
    TerminateDriver();
    EXPECT_TRUE(Contains(DrvLogFolder::OwnLines("/tmp/DrvLog/logs/VLDrv.txt"), "=> InitializeDriver "));
}

TEST_F(DebugLogTest, LogFileIsPrivate)
{
    DrvLogFolder::WriteConfig("DebugLevel 1\nBufferedLog 0\n");
    InitializeDriver();
    TerminateDriver();
    struct stat st;
    ASSERT_EQ(0, stat("/tmp/DrvLog/VLDrv.txt", &st));
    // Only the owner's read and write bits may be set on the log file.
    EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST_F(DebugLogTest, HexDumpLines)
{
    DrvLogFolder::WriteConfig("DebugLevel 1\nBufferedLog 0\n");
    InitializeDriver();
    unsigned char bytes[20];
    for (int i = 0; i < 20; ++i)
        bytes[i] = (unsigned char)(i + 0xF0 - 16 * (i >= 16));
    // The level-1 dump of 20 bytes gives two rows, 16 bytes and then 4, each with a four-digit hex
    // offset. The level-2 dump is above the configured level and the zero-length dump adds no row,
    // so exactly two rows are expected.
    DbgDump(1, bytes, 20);
    DbgDump(2, bytes, 20);
    DbgDump(1, bytes, 0);
    TerminateDriver();
    auto lines = DrvLogFolder::OwnLines();
    std::vector<std::string> dump;
    for (const auto& line : lines)
        if (Message(line).rfind("00", 0) == 0)
            dump.push_back(Message(line));
    ASSERT_EQ(2u, dump.size());
    // Every byte, the last one included, is followed by a space.
    EXPECT_EQ("0000 : f0 f1 f2 f3 f4 f5 f6 f7 f8 f9 fa fb fc fd fe ff ", dump[0]);
    EXPECT_EQ("0010 : f0 f1 f2 f3 ", dump[1]);
}

TEST_F(DebugLogTest, LogTextIsNeverAFormat)
{
    DrvLogFolder::WriteConfig("DebugLevel 1\nBufferedLog 0\n");
    InitializeDriver();
    // The name is made of printf conversions; the log must carry them literally, so the name
    // reaches the log as data and not as a format.
    SelectDevice("%s%s%n%x");
    TerminateDriver();
    EXPECT_TRUE(Contains(DrvLogFolder::OwnLines(), "=> SelectDevice  Name=%s%s%n%x"));
}

TEST_F(DebugLogTest, GetDeviceListOpensTheLogForItsCall)
{
    DrvLogFolder::WriteConfig("DebugLevel 1\nBufferedLog 0\n");
    DeviceInformation* list = nullptr;
    unsigned int count = 0;
    // With no InitializeDriver, GetDeviceList opens the log for its own call and closes it again:
    // blDebugInitialized is false afterwards, yet both its entry and exit lines are logged.
    EXPECT_EQ(1, GetDeviceList(&list, &count, 1));
    DestroyDeviceList(list);
    EXPECT_FALSE(blDebugInitialized);
    auto lines = DrvLogFolder::OwnLines();
    EXPECT_TRUE(Contains(lines, "=> GetDeviceList "));
    EXPECT_TRUE(Contains(lines, "<= GetDeviceList ret=1"));
}

// Each case breaks one ownership rule; the configuration must then be ignored.
TEST_F(DebugLogTest, UntrustedConfigurationIsIgnored)
{
    // arrange breaks one rule on a folder that is otherwise correct; it returns false when the
    // condition cannot be built, and that case is then reported as skipped.
    struct Case {
        const char* name;
        std::function<bool()> arrange;
    } cases[] = {
        {"folder writable by others", [] { return chmod("/tmp/DrvLog", 0757) == 0; }},
        {"folder writable by the group", [] { return chmod("/tmp/DrvLog", 0775) == 0; }},
        {"configuration writable by others", [] { return chmod("/tmp/DrvLog/Debug.conf", 0646) == 0; }},
        {"configuration is a link", [] {
             DrvLogFolder::WriteConfig("DebugLevel 1\nBufferedLog 0\n", "/tmp/DrvLog/real.conf");
             return unlink("/tmp/DrvLog/Debug.conf") == 0 &&
                    symlink("/tmp/DrvLog/real.conf", "/tmp/DrvLog/Debug.conf") == 0;
         }},
        {"folder is a link", [] {
             // The real folder is moved aside under a pid-specific name and a link takes its
             // place; the cleanup before each case and at the end removes that name as well.
             std::string real = "/tmp/DrvLog.real." + std::to_string(getpid());
             DrvLogFolder::Remove(real);
             return rename("/tmp/DrvLog", real.c_str()) == 0 && symlink(real.c_str(), "/tmp/DrvLog") == 0;
         }},
        {"folder owned by another user", [] {
             // Changing a folder's owner needs root, so without it this case is skipped.
             if (geteuid() != 0)
                 return false;
             return chown("/tmp/DrvLog", 65534, 65534) == 0;
         }},
    };
    LogNeighbour neighbour;
    for (const Case& c : cases) {
        // Each case rebuilds the folder from scratch. The explicit chmod calls give exactly 0755
        // and 0644, because mkdir and file creation are masked by the umask.
        DrvLogFolder::Remove("/tmp/DrvLog");
        DrvLogFolder::Remove("/tmp/DrvLog.real." + std::to_string(getpid()));
        ASSERT_EQ(0, mkdir("/tmp/DrvLog", 0755));
        chmod("/tmp/DrvLog", 0755);
        DrvLogFolder::WriteConfig("DebugLevel 1\nBufferedLog 0\n");
        chmod("/tmp/DrvLog/Debug.conf", 0644);
        if (!c.arrange()) {
            std::cout << "skipped: " << c.name << std::endl;
            continue;
        }
        // Clearing the level first means a value left by an earlier case cannot make the check
        // pass.
        gdwDebugLevel = 0;
        InitializeDriver();
        EXPECT_EQ(0u, gdwDebugLevel) << c.name;
        ASSERT_TRUE(neighbour.Round()) << c.name;
        TerminateDriver();
        EXPECT_EQ(0u, DrvLogFolder::OwnLines().size()) << c.name;
    }
    // The plain folder is restored so the fixture and later tests find the layout they expect.
    DrvLogFolder::Remove("/tmp/DrvLog");
    DrvLogFolder::Remove("/tmp/DrvLog.real." + std::to_string(getpid()));
    mkdir("/tmp/DrvLog", 0755);
}

TEST_F(DebugLogTest, PlantedLinkIsNotFollowed)
{
    // The target lies outside the log folder and carries the pid in its name, so runs in parallel
    // do not collide.
    std::string target = "/tmp/drvlog-target." + std::to_string(getpid());
    {
        std::ofstream out(target);
        out << "precious";
    }
    // A link is planted where the log file would go; its target must keep its content after the
    // driver has initialised and logged.
    ASSERT_EQ(0, symlink(target.c_str(), "/tmp/DrvLog/VLDrv.txt"));
    DrvLogFolder::WriteConfig("DebugLevel 1\nBufferedLog 0\n");
    InitializeDriver();
    DbgPrintf(1, "should not land in the target");
    TerminateDriver();
    EXPECT_EQ("precious", DrvLogFolder::Read(target));
    unlink(target.c_str());
}

TEST_F(DebugLogTest, LogFileOfAnotherUserIsLeftAlone)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a file of another user";
    {
        std::ofstream out("/tmp/DrvLog/VLDrv.txt");
        out << "theirs";
    }
    // The log file belongs to another user id; the driver must neither rewrite it nor add to it.
    ASSERT_EQ(0, chown("/tmp/DrvLog/VLDrv.txt", 65534, 65534));
    DrvLogFolder::WriteConfig("DebugLevel 1\nBufferedLog 0\n");
    InitializeDriver();
    TerminateDriver();
    EXPECT_EQ("theirs", DrvLogFolder::Read());
}

TEST_F(DebugLogTest, NewFileOfAnotherUserKeepsItsContent)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a file of another user";
    const char* path = "/tmp/DrvLog/IORawRear001.raw";
    {
        std::ofstream out(path);
        out << "theirs";
    }
    ASSERT_EQ(0, chown(path, 65534, 65534));
    const unsigned char data[3] = {1, 2, 3};
    // SaveNew on another user's file fails and keeps its content.
    EXPECT_FALSE(CDbgPrint::DebugSaveFileBin(path, data, sizeof data, CDbgPrint::SaveNew));
    EXPECT_EQ("theirs", DrvLogFolder::Read(path));
    unlink(path);
    // The running user's own file is emptied and rewritten.
    EXPECT_TRUE(CDbgPrint::DebugSaveFileBin(path, "longer text", 11, CDbgPrint::SaveNew));
    EXPECT_TRUE(CDbgPrint::DebugSaveFileBin(path, data, sizeof data, CDbgPrint::SaveNew));
    EXPECT_EQ(3u, DrvLogFolder::Read(path).size());
    unlink(path);
}

TEST_F(DebugLogTest, DumpFilesOnlyAboveLevelTwo)
{
    DrvLogFolder::WriteConfig("DebugLevel 2\nBufferedLog 0\n");
    InitializeDriver();
    const unsigned char data[3] = {1, 2, 3};
    // At level 2 a raw append is refused and creates no file; raw dumps need level 3 or more.
    EXPECT_FALSE(AppendDebugRawFile("IORawFront001.raw", data, 3));
    TerminateDriver();
    EXPECT_FALSE(DrvLogFolder::Exists("/tmp/DrvLog/IORawFront001.raw"));

    DrvLogFolder::WriteConfig("DebugLevel 3\nBufferedLog 0\n");
    InitializeDriver();
    EXPECT_TRUE(AppendDebugRawFile("IORawFront001.raw", data, 3));
    // Two appends of 3 bytes give 6, so each call adds to the file and does not replace it.
    EXPECT_TRUE(AppendDebugRawFile("IORawFront001.raw", data, 3));
    EXPECT_EQ(6u, DrvLogFolder::Read("/tmp/DrvLog/IORawFront001.raw").size());
    EXPECT_TRUE(DeleteDebugRawFile("IORawFront001.raw"));
    EXPECT_FALSE(DrvLogFolder::Exists("/tmp/DrvLog/IORawFront001.raw"));
    TerminateDriver();
}

}

// The tests' hang watchdog: each step of a test's work gets the whole bound, and a step that
// never ends kills the program with the step's name.
#include <gtest/gtest.h>
#include <unistd.h>

#include "drv_test_support.h"

namespace {

class WatchdogTest : public ::testing::Test {
protected:
    void SetUp() override { ArmWatchdog(60); }
    void TearDown() override { DisarmWatchdog(); }
};

// What the alarm has left, put back as it was.
unsigned SecondsLeft()
{
    const unsigned left = alarm(0);
    alarm(left);
    return left;
}

TEST_F(WatchdogTest, EachStepIsBoundedFromItsOwnStart)
{
    struct Step {
        const char* name;
        unsigned seconds;  // as passed; 0 takes the bound the test armed
        unsigned bound;    // what the alarm is set to
    };
    const Step steps[] = {
        {"first page", 0, 60},
        {"a slow step", 300, 300},
        {"next page", 0, 60},
        {"a short step", 5, 5},
        {"last page", 0, 60},
    };
    // A step that only took the name would get what the steps before it left of the alarm.
    for (const Step& step : steps) {
        WatchdogStep(step.name, step.seconds);
        const unsigned left = SecondsLeft();
        EXPECT_LE(left, step.bound) << step.name;
        EXPECT_GE(left + 4, step.bound) << step.name;
    }
}

TEST_F(WatchdogTest, StepThatNeverEndsIsNamedWhenTheProgramIsKilled)
{
    EXPECT_EXIT(
        {
            ArmWatchdog(60);
            WatchdogStep("CTarro09 gray page");
            WatchdogStep("CTarro09 colour page", 1);
            for (;;)
                pause();
        },
        ::testing::ExitedWithCode(3),
        "watchdog: test hung in step \"CTarro09 colour page\" \\(not done within 1 s\\)");
}

TEST_F(WatchdogTest, StepBeforeTheTestNamesOneIsTheTestItself)
{
    EXPECT_EXIT(
        {
            ArmWatchdog(1);
            for (;;)
                pause();
        },
        ::testing::ExitedWithCode(3),
        "watchdog: test hung in step \"WatchdogTest.StepBeforeTheTestNamesOneIsTheTestItself\"");
}

}

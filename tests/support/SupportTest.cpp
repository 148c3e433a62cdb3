// The test support itself, where a fault would hide faults elsewhere: seams
// that do not come back, children that are not stopped, files left behind.

#include "ChildProcess.h"
#include "FakeClock.h"
#include "MessageBoxRecorder.h"
#include "ScaledClock.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

using namespace std::chrono_literals;

// A test's own clock inside a fixture's leaves the fixture's in place.
TEST(Seams, ANestedClockPutsBackTheOneItReplaced)
{
    // The outermost seam plays a fixture's clock; each inner one replaces whatever was current
    // only for its own scope, so the check after each closing brace proves the one it replaced
    // came back.
    FakeClock fixture(100);
    {
        ScaledClock inner(5);
        // The scaled clock is only checked against a floor of 1,000,000, which keeps its reading
        // apart from both fake values, 100 and 7.
        EXPECT_GE(GetTickCount(), 1'000'000u);
        {
            FakeClock innermost(7);
            EXPECT_EQ(GetTickCount(), 7u);
        }
        // With the innermost fake gone, the scaled clock must be current again, not the outermost
        // fake.
        EXPECT_GE(GetTickCount(), 1'000'000u);
    }
    EXPECT_EQ(GetTickCount(), 100u);
    // Sleep goes through the same seam, so the recorded sleeps show the fixture's clock is back
    // for sleeping as well as for reading the tick count.
    Sleep(5);
    EXPECT_EQ(fixture.sleeps, std::vector<std::uint32_t>{5}) << "sleeps go to the fixture's clock again";
}

// Recorders nest the same way: the inner box must reach only the inner recorder, and once it goes,
// boxes must reach the outer one again.
TEST(Seams, ANestedRecorderPutsBackTheOneItReplaced)
{
    MessageBoxRecorder outer;
    {
        MessageBoxRecorder inner;
        AfxMessageBox("inner");
        ASSERT_EQ(inner.boxes.size(), 1u);
    }
    AfxMessageBox("outer");
    ASSERT_EQ(outer.boxes.size(), 1u);
    EXPECT_EQ(outer.boxes[0].text, "outer");
}

TEST(Children, StatusOutputAndEnvironmentComeBack)
{
    setenv("VZ_KEPT", "kept", 1);
    setenv("VZ_SET", "ours", 1);
    ChildOptions options;
    // An entry here replaces a variable of the same name from the test's own environment; other
    // variables still pass through.
    options.environment = {"VZ_SET=theirs"};
    // The exit code, standard output and standard error come back as three separate results, so
    // "oops" must not show up in the output.
    const ProcessResult result = RunToEnd({"sh", "-c", "echo \"$VZ_KEPT $VZ_SET\"; echo oops >&2; exit 3"}, options);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.output, "kept theirs\n") << "the test's environment, an entry of the same name replaced";
    EXPECT_EQ(result.errorOutput, "oops\n");

    // With this set, the child sees only the listed entries, so VZ_KEPT is unset there and the
    // shell prints its fallback "none".
    options.onlyThisEnvironment = true;
    const ProcessResult alone = RunToEnd({"/bin/sh", "-c", "echo \"${VZ_KEPT:-none} $VZ_SET\""}, options);
    EXPECT_EQ(alone.output, "none theirs\n");
    // Both variables are removed at the end so later tests in the same process do not inherit
    // them; only EXPECTs come before this, so it is always reached.
    unsetenv("VZ_KEPT");
    unsetenv("VZ_SET");
}

TEST(Children, OneThatOutlivesItsDeadlineIsKilledAndReaped)
{
    ChildProcess sleeper({"sleep", "600"});
    const pid_t pid = sleeper.Pid();
    // Wait returns false when the child is still alive at its timeout, and leaves it running.
    EXPECT_FALSE(sleeper.Wait(20ms));
    EXPECT_TRUE(sleeper.Running());
    // A child ended by a signal is reported as 128 plus the signal number, as a shell would report
    // it.
    EXPECT_EQ(sleeper.WaitOrKill(20ms), 128 + SIGKILL);
    // kill with signal 0 still succeeds on a zombie, so -1 here shows the child was both killed
    // and waited for.
    EXPECT_EQ(kill(pid, 0), -1) << "reaped, not left a zombie";

    ChildProcess terminated({"sleep", "600"});
    terminated.Signal(SIGTERM);
    EXPECT_EQ(terminated.Wait(5s), 128 + SIGTERM);
}

TEST(Files, AFolderAndTheWorkingDirectoryComeBackAsTheyWere)
{
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::path made;
    {
        const TempFolder folder;
        made = folder.Path();
        // The content holds a NUL byte; building it with an explicit length of 3 keeps all three
        // bytes, so this checks that writing and reading are byte for byte.
        EXPECT_EQ(ReadFile(folder.Write("a.txt", std::string("x\0y", 3))), std::string("x\0y", 3));
        const ScopedWorkingDirectory inside(folder.Path());
        // current_path reports the resolved path, so the folder's path is compared after canonical
        // in case TMPDIR goes through a symbolic link.
        EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(made));
    }
    // Locals are destroyed in reverse order, so the working directory is restored before the
    // folder is removed; the process never sits in a deleted directory.
    EXPECT_EQ(std::filesystem::current_path(), before);
    EXPECT_FALSE(std::filesystem::exists(made)) << "the folder goes with its object";
}

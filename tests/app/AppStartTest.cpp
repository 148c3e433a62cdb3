/*
 * Checks how the program starts in three ways. AnswerBeforeWindows is fed argument lists with a
 * fake environment lookup. The built program runs as a child process with a bare environment.
 * CVIDudezozApp::InitInstance runs against a scripted socket service. Modal scripts queued with
 * OnNextModal act inside the wizard, and a MessageBoxRecorder records the message boxes. A script
 * still queued after InitInstance returns shows that no modal run started.
 */
#include "StartChecks.h"
#include "VIDudezozApp.h"

#include "Dialog.h"

#include "ChildProcess.h"
#include "MessageBoxRecorder.h"
#include "ScopedSeam.h"
#include "Sequences.h"
#include "SocketService.h"
#include "TestHooks.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#ifndef VZ_VIDUDEZOZ_PATH
#error "VZ_VIDUDEZOZ_PATH must name the built vidudezoz"
#endif

namespace {
// The socket service answers `answer` for as long as this lives.
class ScriptedSocketService {
public:
    // The lambda ignores the version asked for and gives the same answer on every call.
    explicit ScriptedSocketService(std::optional<SocketVersion> answer)
        : installed_([answer](SocketVersion) { return answer; })
    {
    }

private:
    ScopedSocketServiceStarter installed_;
};

// The real program with only these words and this environment.
ProcessResult StartProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment)
{
    // onlyThisEnvironment keeps the test runner's own variables, such as any DISPLAY, out of the
    // child, so its environment is exactly the given list.
    ChildOptions options;
    options.environment = environment;
    options.onlyThisEnvironment = true;
    return RunToEnd(Concat({VZ_VIDUDEZOZ_PATH}, arguments), options);
}
} // namespace

// Over ssh or on a server there is no display: help and version come without
// one, and a plain start says in one line what is missing and what to use.
TEST(AppStart, AnswersBeforeAnyWindowExists)
{
    struct Case {
        const char* name;
        std::vector<const char*> arguments;
        std::map<std::string, std::string> environment;
        std::optional<int> status; // nothing: the wizard starts
        std::string output;        // a part of standard output
        std::string error;         // a part of standard error
    };
    // Each case gives the words after the program name and the only variables the lookup can see.
    const Case cases[] = {
        {"help, no display", {"--help"}, {}, 0, "veldup", ""},
        {"short help", {"-h"}, {}, 0, "Usage: vidudezoz", ""},
        {"version, no display", {"--version"}, {}, 0, "vidudezoz 1.0.0\n", ""},
        {"help after Qt's own words", {"-style", "fusion", "--help"}, {{"DISPLAY", ":0"}}, 0, "Usage:", ""},
        {"no display", {}, {}, 1, "", "needs a graphical display"},
        {"an empty DISPLAY", {}, {{"DISPLAY", ""}}, 1, "", "veldup"},
        {"X11 named, no display", {}, {{"QT_QPA_PLATFORM", "xcb"}}, 1, "", "veldup"},
        {"an X display", {}, {{"DISPLAY", ":0"}}, std::nullopt, "", ""},
        {"a Wayland display", {}, {{"WAYLAND_DISPLAY", "wayland-0"}}, std::nullopt, "", ""},
        {"offscreen", {}, {{"QT_QPA_PLATFORM", "offscreen"}}, std::nullopt, "", ""},
        {"Qt's platform option", {"-platform", "offscreen"}, {}, std::nullopt, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<const char*> argv{"vidudezoz"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        // The lookup answers only from the case's map and returns null for any other name, as
        // getenv does for an unset variable.
        const auto answer =
            AnswerBeforeWindows(static_cast<int>(argv.size()), argv.data(), [&](const char* name) -> const char* {
                const auto found = c.environment.find(name);
                return found == c.environment.end() ? nullptr : found->second.c_str();
            });
        // A case with a status must get an answer, and one without must get none. With no answer
        // the program would go on to the wizard, so nothing else is checked for that case.
        ASSERT_EQ(answer.has_value(), c.status.has_value());
        if (!answer)
            continue;
        EXPECT_EQ(answer->exitStatus, *c.status);
        // An empty expected part is found at position 0 of any string, so such a case checks
        // nothing in that stream.
        EXPECT_NE(answer->output.find(c.output), std::string::npos) << answer->output;
        EXPECT_NE(answer->error.find(c.error), std::string::npos) << answer->error;
        if (!answer->error.empty()) {
            // Non-empty standard error must hold its only newline as its last character: one line
            // ending in a newline passes, and two lines fail.
            EXPECT_EQ(answer->error.find('\n'), answer->error.size() - 1) << "one line";
        }
    }
}

// The program itself, where Qt used to abort (status 134) before main's
// answers existed. No display is set, so no window can open.
TEST(AppStart, TheProgramWithoutADisplayExitsWithItsAnswer)
{
    // Only PATH and HOME reach the child, so it sees no DISPLAY, WAYLAND_DISPLAY or
    // QT_QPA_PLATFORM.
    const std::vector<std::string> noDisplay{"PATH=/usr/bin:/bin", "HOME=/nonexistent"};
    const ProcessResult help = StartProgram({"--help"}, noDisplay);
    EXPECT_EQ(help.status, 0) << help.errorOutput;
    EXPECT_NE(help.output.find("veldup"), std::string::npos) << help.output;
    const ProcessResult plain = StartProgram({}, noDisplay);
    EXPECT_EQ(plain.status, 1) << plain.errorOutput;
    EXPECT_EQ(plain.output, "");
    EXPECT_NE(plain.errorOutput.find("needs a graphical display"), std::string::npos) << plain.errorOutput;
    EXPECT_EQ(plain.errorOutput.find("Reinstalling"), std::string::npos);
}

TEST(AppStart, WithoutTheSocketServiceTheWizardNeverShows)
{
    struct Case {
        const char* name;
        std::optional<SocketVersion> granted;
    };
    // A refusal and a grant of 1.0 both stop the program here, while the grant of 1.1 in the next
    // test lets the wizard run.
    const Case cases[] = {
        {"refused", std::nullopt}, {"granted 2.2", SocketVersion{2, 2}}, {"granted 1.0", SocketVersion{1, 0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSocketService service(c.granted);
        MessageBoxRecorder boxes;
        bool wizardShown = false;
        // The script would close the wizard at once if its modal run ever started; its real job is
        // to record that it ran.
        OnNextModal([&](CDialog& d) {
            wizardShown = true;
            d.EndDialog(IDCANCEL);
        });
        CVIDudezozApp app;
        EXPECT_FALSE(app.InitInstance());
        EXPECT_FALSE(wizardShown);
        // The script is still queued, so no modal run took it and no wizard window ever ran.
        EXPECT_EQ(ClearModalScripts(), 1);
        // Exactly one box, with the application's name as its caption and no owner.
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, "Windows 通信端口初始化失败。");
        EXPECT_EQ(boxes.boxes[0].caption, "VIDudezoz");
        EXPECT_EQ(boxes.boxes[0].owner, nullptr);
    }
}

TEST(AppStart, RunsTheWizardOnceAndEndsWhenItCloses)
{
    // 1.1 is a grant the program accepts, so InitInstance goes on to run the wizard.
    ScriptedSocketService service(SocketVersion{1, 1});
    MessageBoxRecorder boxes;
    CVIDudezozApp app;
    int runs = 0;
    OnNextModal([&](CDialog& wizard) {
        ++runs;
        // While it runs, the wizard is the application's main window.
        EXPECT_EQ(app.m_pMainWnd, static_cast<CWnd*>(&wizard));
        // 1000 is IDC_NEXT, the one wizard control that the template starts visible.
        EXPECT_TRUE(wizard.GetDlgItem(1000)->IsWindowVisible());
        // Cancelling ends the wizard's modal run, after which InitInstance returns.
        wizard.OnCancel();
    });
    // InitInstance returns false even after a normal run, so AfxWinMain never enters Run and the
    // process ends when the wizard closes.
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(runs, 1);
    // The main-window pointer is cleared once the wizard is gone.
    EXPECT_EQ(app.m_pMainWnd, nullptr);
    EXPECT_TRUE(boxes.boxes.empty());
}

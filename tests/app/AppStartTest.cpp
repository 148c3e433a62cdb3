#include "VIDudezozApp.h"

#include "Dialog.h"

#include "MessageBoxRecorder.h"
#include "SocketService.h"
#include "TestHooks.h"

#include <gtest/gtest.h>

#include <optional>

namespace {
class ScopedSocketService {
public:
    explicit ScopedSocketService(std::optional<SocketVersion> answer)
    {
        SetSocketServiceStarter([answer](SocketVersion) { return answer; });
    }
    ~ScopedSocketService() { SetSocketServiceStarter({}); }
};
} // namespace

TEST(AppStart, WithoutTheSocketServiceTheWizardNeverShows)
{
    struct Case {
        const char* name;
        std::optional<SocketVersion> granted;
    };
    const Case cases[] = {
        {"refused", std::nullopt}, {"granted 2.2", SocketVersion{2, 2}}, {"granted 1.0", SocketVersion{1, 0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedSocketService service(c.granted);
        MessageBoxRecorder boxes;
        bool wizardShown = false;
        OnNextModal([&](CDialog& d) {
            wizardShown = true;
            d.EndDialog(IDCANCEL);
        });
        CVIDudezozApp app;
        EXPECT_FALSE(app.InitInstance());
        EXPECT_FALSE(wizardShown);
        EXPECT_EQ(ClearModalScripts(), 1);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, "Windows 通信端口初始化失败。");
        EXPECT_EQ(boxes.boxes[0].caption, "VIDudezoz");
        EXPECT_EQ(boxes.boxes[0].owner, nullptr);
    }
}

TEST(AppStart, RunsTheWizardOnceAndEndsWhenItCloses)
{
    ScopedSocketService service(SocketVersion{1, 1});
    MessageBoxRecorder boxes;
    CVIDudezozApp app;
    int runs = 0;
    OnNextModal([&](CDialog& wizard) {
        ++runs;
        EXPECT_EQ(app.m_pMainWnd, static_cast<CWnd*>(&wizard));
        EXPECT_TRUE(wizard.GetDlgItem(1000)->IsWindowVisible());
        wizard.OnCancel();
    });
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(app.m_pMainWnd, nullptr);
    EXPECT_TRUE(boxes.boxes.empty());
}

// Test entry for window tests: an offscreen application, and a check that
// fails a test which leaves a window or an unused modal script behind it.

#include "EventLoopHost.h"
#include "TestHooks.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <cstdlib>
#include <set>

namespace {
class NothingLeftBehind : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        // Windows already on their way out go first.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            // Blamed on the test that left it only; its owner may yet delete it.
            if (!reported_.insert(widget).second)
                continue;
            ADD_FAILURE() << "a window outlived its test: " << widget->metaObject()->className() << " \""
                          << widget->windowTitle().toStdString() << "\""
                          << (widget->isVisible() ? ", still shown" : "");
            widget->hide();
        }
        // Cleared, so it cannot answer a modal run of the next test.
        if (const int unused = ClearModalScripts())
            ADD_FAILURE() << unused << " modal script(s) of this test never ran";
    }

    std::set<const QWidget*> reported_;
};
} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    EventLoopHost application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new NothingLeftBehind);
    return RUN_ALL_TESTS();
}

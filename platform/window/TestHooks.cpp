/*
 * Holds the queue of modal scripts and the one text observer in function-local statics, created on
 * first use. OnNextModal appends and StartModalScript takes the front, so scripts run in the order
 * they were queued, one per modal run; a run that starts with an empty queue gets none. Painted
 * text reaches the observer through ReportText only while one is set.
 */
#include "TestHooks.h"

#include "Dialog.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <utility>

namespace {
std::deque<std::function<void(CDialog&)>>& Scripts()
{
    static std::deque<std::function<void(CDialog&)>> scripts;
    return scripts;
}
TextObserver& Observer()
{
    static TextObserver observer;
    return observer;
}
} // namespace

void OnNextModal(std::function<void(CDialog&)> script)
{
    Scripts().push_back(std::move(script));
}

int ClearModalScripts()
{
    const int count = static_cast<int>(Scripts().size());
    Scripts().clear();
    return count;
}

TextObserver SetTextObserver(TextObserver observer)
{
    // The old observer is moved out and returned, so a caller can put it back afterwards.
    return std::exchange(Observer(), std::move(observer));
}

void test_hooks_detail::StartModalScript(CDialog& dialog)
{
    if (Scripts().empty())
        return;
    auto script = std::move(Scripts().front());
    Scripts().pop_front();
    QPointer<QWidget> window = dialog.Widget();
    // The zero-delay timer defers the script to the modal run's event loop. With the widget as its
    // context, Qt drops the timer if the widget is destroyed first, and the QPointer check covers
    // the same case when the timer fires.
    QTimer::singleShot(0, window, [window, &dialog, script = std::move(script)] {
        if (window)
            script(dialog);
    });
}

void test_hooks_detail::ReportText(const DrawnText& text)
{
    if (Observer())
        Observer()(text);
}

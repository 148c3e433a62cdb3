#pragma once
// Seams for tests of windows: script what happens inside a modal run, and
// watch the text a window paints. Production code never sets them.

#include "WinTypes.h"

#include <functional>
#include <string>

class CDialog;
class CWnd;

// Runs `script` inside the next modal run that starts, once its window shows.
// Scripts queue up and are taken one per modal run, in order.
void OnNextModal(std::function<void(CDialog&)> script);
// Drops scripts no modal run has taken; returns how many there were.
int ClearModalScripts();

struct DrawnText {
    CWnd* window;
    int x;
    int y;
    COLORREF color;
    bool transparent;
    std::string text;
};
using TextObserver = std::function<void(const DrawnText&)>;
// Returns the observer it replaced.
TextObserver SetTextObserver(TextObserver observer);

namespace test_hooks_detail {
void StartModalScript(CDialog& dialog);
void ReportText(const DrawnText& text);
} // namespace test_hooks_detail

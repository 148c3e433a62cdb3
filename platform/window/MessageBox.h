#pragma once
// Modal message boxes with an OK button only. Tests replace what shows them.

#include <functional>
#include <string>
#include <string_view>

class CWnd;

struct MessageBoxRequest {
    CWnd* owner;
    std::string text;
    std::string caption;
};

// Shows the box (or hands it to the test handler) and returns IDOK.
int ShowMessageBox(CWnd* owner, std::string_view text, std::string_view caption);
// A box with the application's default caption, owned by no window.
int AfxMessageBox(std::string_view text);

using MessageBoxHandler = std::function<int(const MessageBoxRequest&)>;
// Replaces the real boxes until reset with an empty handler. Returns the
// handler it replaced.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

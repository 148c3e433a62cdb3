#pragma once
// Records every message box instead of showing it; each is answered with OK.
// The handler before it comes back when it goes.

#include "MessageBox.h"
#include "WinTypes.h"
#include "WindowSeams.h"

#include <vector>

class MessageBoxRecorder {
public:
    MessageBoxRecorder() = default;
    MessageBoxRecorder(const MessageBoxRecorder&) = delete;
    MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

    std::vector<MessageBoxRequest> boxes;

private:
    ScopedMessageBoxHandler installed_{[this](const MessageBoxRequest& request) {
        boxes.push_back(request);
        return IDOK;
    }};
};

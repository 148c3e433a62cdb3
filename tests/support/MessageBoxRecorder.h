#pragma once
// Records every message box instead of showing it; each is answered with OK.

#include "MessageBox.h"
#include "WinTypes.h"

#include <vector>

class MessageBoxRecorder {
public:
    MessageBoxRecorder()
    {
        SetMessageBoxHandler([this](const MessageBoxRequest& request) {
            boxes.push_back(request);
            return IDOK;
        });
    }
    ~MessageBoxRecorder() { SetMessageBoxHandler({}); }
    MessageBoxRecorder(const MessageBoxRecorder&) = delete;
    MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

    std::vector<MessageBoxRequest> boxes;
};

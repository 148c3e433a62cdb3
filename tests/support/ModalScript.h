#pragma once
// Runs a dialog modally with a test body inside its modal run; the dialog is
// ended afterwards unless the body ended it.

#include "Dialog.h"
#include "TestHooks.h"

#include <functional>

inline int RunModalWith(CDialog& dialog, std::function<void()> body)
{
    OnNextModal([&dialog, body = std::move(body)](CDialog&) {
        body();
        if (dialog.IsModalRunning())
            dialog.EndDialog(IDCANCEL);
    });
    return dialog.DoModal();
}

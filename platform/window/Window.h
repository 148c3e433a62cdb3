#pragma once
// A window or a control of a window: the operations every one of them has.

#include "MessageMap.h"
#include "WinTypes.h"

#include <string>
#include <string_view>

class QWidget;

class CWnd {
public:
    CWnd() = default;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;
    virtual ~CWnd() = default;

    void ShowWindow(bool show);
    bool IsWindowVisible() const;
    void EnableWindow(bool enable);
    bool IsWindowEnabled() const;

    // Outer rectangle: screen coordinates for a window, the parent's client
    // coordinates for a control.
    void MoveWindow(int x, int y, int width, int height);
    CRect GetWindowRect() const;
    // Always has its origin at (0, 0).
    virtual CRect GetClientRect() const;

    virtual void SetWindowText(std::string_view text);
    virtual std::string GetWindowText() const;

    // Schedules a paint of the whole client area; the layer never erases
    // before painting, so the argument only documents the caller's intent.
    void Invalidate(bool erase = true);

    // Routes a message through the class's message table, then the bases'.
    MessageResult Dispatch(const Message& message);

    QWidget* Widget() const { return widget_; }
    // The widget a paint of this window's client area goes to.
    virtual QWidget* PaintTarget() const { return widget_; }

protected:
    virtual const MessageMap* GetMessageMap() const;
    // What happens to a message no table handles.
    virtual MessageResult DefaultHandling(const Message& message);

    QWidget* widget_ = nullptr;

    friend class CDialog;
};

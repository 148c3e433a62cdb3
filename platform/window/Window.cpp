/*
 * Implements the operations common to windows and controls on top of the QWidget held in widget_.
 * The state, geometry and text operations do nothing, or return an empty or false value, while
 * widget_ is null. Text passes through the UTF-8 conversions and lands on the button, line-edit or
 * label text, or on the window title for any other widget. Dispatch routes messages through the
 * chain of tables from GetMessageMap, then falls back to DefaultHandling.
 */
#include "Window.h"

#include "private/QtText.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

void CWnd::ShowWindow(bool show)
{
    if (widget_)
        widget_->setVisible(show);
}

// A control counts as visible by its own flag, as a window's child does
// whatever its parent shows.
bool CWnd::IsWindowVisible() const
{
    return widget_ && !widget_->isHidden();
}

void CWnd::EnableWindow(bool enable)
{
    if (widget_)
        widget_->setEnabled(enable);
}

bool CWnd::IsWindowEnabled() const
{
    // Qt's isEnabled is also false when an ancestor is disabled, unlike the visibility test above,
    // which reads the widget's own flag.
    return widget_ && widget_->isEnabled();
}

void CWnd::MoveWindow(int x, int y, int width, int height)
{
    if (widget_)
        widget_->setGeometry(x, y, width, height);
}

CRect CWnd::GetWindowRect() const
{
    if (!widget_)
        return {};
    // Width and height are taken from the geometry as they are, so the result's Width() and
    // Height() equal the widget's size.
    const QRect g = widget_->geometry();
    QPoint topLeft = g.topLeft();
    if (!widget_->isWindow() && widget_->parentWidget())
        topLeft = widget_->parentWidget()->mapToGlobal(topLeft);
    return {topLeft.x(), topLeft.y(), topLeft.x() + g.width(), topLeft.y() + g.height()};
}

CRect CWnd::GetClientRect() const
{
    if (!widget_)
        return {};
    return {0, 0, widget_->width(), widget_->height()};
}

void CWnd::SetWindowText(std::string_view text)
{
    if (!widget_)
        return;
    const QString q = ToQString(text);
    // The casts are tried in this order. A widget that is none of the three, such as a dialog
    // window, gets the text as its window title. GetWindowText reads back the same property in the
    // same order.
    if (auto* button = qobject_cast<QAbstractButton*>(widget_))
        button->setText(q);
    else if (auto* edit = qobject_cast<QLineEdit*>(widget_))
        edit->setText(q);
    else if (auto* label = qobject_cast<QLabel*>(widget_))
        label->setText(q);
    else
        widget_->setWindowTitle(q);
}

std::string CWnd::GetWindowText() const
{
    if (!widget_)
        return {};
    if (auto* button = qobject_cast<QAbstractButton*>(widget_))
        return FromQString(button->text());
    if (auto* edit = qobject_cast<QLineEdit*>(widget_))
        return FromQString(edit->text());
    if (auto* label = qobject_cast<QLabel*>(widget_))
        return FromQString(label->text());
    return FromQString(widget_->windowTitle());
}

// The erase flag is ignored. The update goes to PaintTarget, which a subclass may point at a
// widget other than widget_.
void CWnd::Invalidate(bool /*erase*/)
{
    if (QWidget* target = PaintTarget())
        target->update();
}

MessageResult CWnd::Dispatch(const Message& message)
{
    // Tables are searched from the most derived class through each base, and within a table in
    // entry order. The first entry that matches the kind, the id (or carries kAnyId) and, for
    // Command and Notify only, the code handles the message, so a derived entry shadows a base
    // one. With no match anywhere, DefaultHandling gets the message.
    for (const MessageMap* map = GetMessageMap(); map; map = map->base) {
        for (const MessageEntry& entry : map->entries) {
            if (entry.kind != message.kind)
                continue;
            if (entry.id != kAnyId && entry.id != message.id)
                continue;
            if ((message.kind == MessageKind::Command || message.kind == MessageKind::Notify) &&
                entry.code != message.code)
                continue;
            return entry.thunk(*this, message);
        }
    }
    return DefaultHandling(message);
}

const MessageMap* CWnd::GetMessageMap() const
{
    // CWnd itself has no table, so a class that does not override this sends every message
    // straight to DefaultHandling.
    return nullptr;
}

MessageResult CWnd::DefaultHandling(const Message&)
{
    // An unhandled message yields 0.
    return 0;
}

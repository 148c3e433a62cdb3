/*
 * The Qt widgets behind a CDialog: DialogWidget is the top-level QDialog, and ClientWidget fills
 * it inside a border of border_ pixels. Native input is turned into Message values dispatched to
 * the CDialog. Escape, reject() and the close button become the cancel command or the Close system
 * command. Enter becomes a button click or IDOK. A right click or Alt+Space becomes a system-menu
 * SysCommand. RequestSystemMenu records where the menu should open only while that dispatch runs,
 * so ShowSystemMenu uses that point when called during it and the client's top-left corner
 * otherwise.
 */
#include "private/DialogWidget.h"

#include "Dialog.h"
#include "Menu.h"
#include "WinTypes.h"

#include "private/QtText.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QWindow>

#include <algorithm>

namespace {
// The frame drawn around a window without title bar.
constexpr QColor kFrameOuter{160, 160, 160};
constexpr QColor kFrameInner{32, 32, 32};
} // namespace

ClientWidget::ClientWidget(CDialog* dialog, QWidget* parent) : QWidget(parent), dialog_(dialog)
{
    // Qt then does not expect the Paint handler to cover every pixel and draws the background
    // underneath.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void ClientWidget::paintEvent(QPaintEvent*)
{
    // Each Qt repaint of the client area becomes one Paint message for the dialog.
    dialog_->Dispatch({MessageKind::Paint});
}

void ClientWidget::contextMenuEvent(QContextMenuEvent* event)
{
    // The cast holds because a ClientWidget is only created by DialogWidget's constructor, as its
    // child; SC_MOUSEMENU tells the handler the request came from the mouse.
    static_cast<DialogWidget*>(window())->RequestSystemMenu(event->globalPos(), SC_MOUSEMENU);
}

// Without a title bar the window is moved by dragging its background.
void ClientWidget::mousePressEvent(QMouseEvent* event)
{
    // Only a frameless window with a native handle is moved this way; the window manager then
    // performs the move, and every other press takes the default path.
    if (event->button() == Qt::LeftButton && (window()->windowFlags() & Qt::FramelessWindowHint) &&
        window()->windowHandle()) {
        window()->windowHandle()->startSystemMove();
        return;
    }
    QWidget::mousePressEvent(event);
}

DialogWidget::DialogWidget(CDialog* dialog, QWidget* parent, int border)
    : QDialog(parent), dialog_(dialog), client_(new ClientWidget(dialog, this)), border_(border)
{
    // Zero size until the first resizeEvent lays the client out inside the border.
    client_->setGeometry(border_, border_, 0, 0);
}

void DialogWidget::RequestSystemMenu(const QPoint& globalPos, unsigned command)
{
    // The point is set only for this dispatch and reset afterwards, so a later ShowSystemMenu
    // falls back to the corner.
    systemMenuAt_ = globalPos;
    dialog_->Dispatch({MessageKind::SysCommand, static_cast<int>(command)});
    systemMenuAt_.reset();
}

void DialogWidget::ShowSystemMenu()
{
    // With no recorded point the menu opens at the client's top-left; with border_ 2 that is
    // widget point (2, 2) mapped to the screen.
    const QPoint at = systemMenuAt_.value_or(mapToGlobal(QPoint(border_, border_)));
    QMenu menu(this);
    for (const CMenu::Item& item : dialog_->GetSystemMenu()->Items()) {
        if (item.separator) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(ToQString(item.text));
        // The id is copied because the lambda outlives this loop's item reference.
        const unsigned id = item.id;
        connect(action, &QAction::triggered, this, [this, id] {
            dialog_->Dispatch({MessageKind::SysCommand, static_cast<int>(id)});
        });
    }
    // exec runs its own event loop until the menu closes; a chosen item's SysCommand is dispatched
    // inside that loop.
    menu.exec(at);
}

void DialogWidget::reject()
{
    // QDialog's own rejection becomes a click on IDCANCEL, so the dialog's handlers decide whether
    // it closes.
    dialog_->Dispatch({MessageKind::Command, IDCANCEL, Notification::Clicked});
}

void DialogWidget::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (key == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        dialog_->Dispatch({MessageKind::Command, IDCANCEL, Notification::Clicked});
        return;
    }
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        // The focused button, else the default button, else the accept command.
        auto* focused = qobject_cast<QPushButton*>(focusWidget());
        // A focused button that is hidden is ignored; if several visible default buttons exist,
        // the last one found wins.
        QPushButton* target = focused && focused->isVisible() ? focused : nullptr;
        if (!target) {
            for (auto* button : client_->findChildren<QPushButton*>())
                if (button->isDefault() && button->isVisible())
                    target = button;
        }
        if (target) {
            // A disabled target swallows Enter instead of falling back to IDOK.
            if (target->isEnabled())
                target->click();
        } else {
            dialog_->Dispatch({MessageKind::Command, IDOK, Notification::Clicked});
        }
        return;
    }
    if (key == Qt::Key_Space && event->modifiers() == Qt::AltModifier) {
        // Alt+Space opens the menu at the client's corner, marked as coming from the keyboard.
        RequestSystemMenu(mapToGlobal(QPoint(border_, border_)), SC_KEYMENU);
        return;
    }
    QDialog::keyPressEvent(event);
}

// The window manager's close button and Alt+F4 arrive as the Close system
// command, which a dialog turns into its cancel command.
void DialogWidget::closeEvent(QCloseEvent* event)
{
    // Ignoring the event keeps Qt from closing the window; only the dialog's Close handling can
    // end it.
    event->ignore();
    dialog_->Dispatch({MessageKind::SysCommand, static_cast<int>(SC_CLOSE)});
}

void DialogWidget::paintEvent(QPaintEvent*)
{
    // With no border the client covers the whole window, so there is nothing to draw.
    if (border_ == 0)
        return;
    QPainter painter(this);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kFrameOuter);
    painter.drawRect(rect());
    painter.setBrush(kFrameInner);
    // A dark fill inset by 1 pixel leaves a 1-pixel grey outline; with border_ 2 one dark pixel
    // shows between it and the client.
    painter.drawRect(rect().adjusted(1, 1, -1, -1));
}

void DialogWidget::resizeEvent(QResizeEvent* event)
{
    // The client fills the area inside the border, clamped so that a window 3 pixels wide with
    // border_ 2 gives width 0 rather than -1.
    client_->setGeometry(border_, border_, std::max(0, width() - 2 * border_), std::max(0, height() - 2 * border_));
    QDialog::resizeEvent(event);
}

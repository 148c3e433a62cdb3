/*
 * Test helpers that drive dialogs as an operator would, by sending Qt events or calling widget
 * actions on a CWnd's widget, so the dialog's own message handling runs. Each helper does nothing
 * when the window or widget is missing or is of another kind. OpenSystemMenu opens the system menu
 * with a gesture, reads its items and closes it again.
 */
#include "TestDriver.h"

#include "Dialog.h"

#include "private/QtText.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QTableWidget>
#include <QTimer>

namespace test_driver {

void Click(CWnd* button)
{
    // click() emits the button's signals as a real press and release would.
    if (auto* b = button ? qobject_cast<QAbstractButton*>(button->Widget()) : nullptr)
        b->click();
}

void DoubleClick(CWnd* list, int row)
{
    auto* table = list ? qobject_cast<QTableWidget*>(list->Widget()) : nullptr;
    if (!table)
        return;
    QWidget* viewport = table->viewport();
    // A negative row targets a point 5 px from the left and 3 px above the bottom of the viewport
    // instead of a row's centre.
    QPoint pos(5, viewport->height() - 3);
    if (row >= 0)
        pos = table->visualRect(table->model()->index(row, 0)).center();
    const QPointF local(pos);
    const QPointF global(viewport->mapToGlobal(pos));
    // Press, release and double-click are sent in that order, as from a real double click; the
    // release carries no held buttons.
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &release);
    QMouseEvent twice(QEvent::MouseButtonDblClick, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &twice);
}

void Type(CWnd* edit, std::string_view text)
{
    if (auto* e = edit ? qobject_cast<QLineEdit*>(edit->Widget()) : nullptr) {
        // Selecting everything first makes the insert replace all existing text.
        e->selectAll();
        e->insert(ToQString(text));
    }
}

void Press(CDialog& dialog, Key key)
{
    QWidget* window = dialog.Widget();
    if (!window)
        return;
    // Escape is the default key code for the switch below.
    int code = Qt::Key_Escape;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    switch (key) {
    case Key::Escape: code = Qt::Key_Escape; break;
    case Key::Enter: code = Qt::Key_Return; break;
    case Key::AltSpace:
        code = Qt::Key_Space;
        modifiers = Qt::AltModifier;
        break;
    // Alt+F4 is handled by the window manager, so it arrives as a close event instead of a key
    // press.
    case Key::AltF4: CloseByWindowManager(dialog); return;
    }
    QKeyEvent event(QEvent::KeyPress, code, modifiers);
    // sendEvent delivers the key synchronously to the dialog's top-level widget.
    QApplication::sendEvent(window, &event);
}

void CloseByWindowManager(CDialog& dialog)
{
    if (QWidget* window = dialog.Widget()) {
        QCloseEvent event;
        // A synchronous close event, as the window manager sends for its close button.
        QApplication::sendEvent(window, &event);
    }
}

void ChooseSystemMenuItem(CDialog& dialog, unsigned id)
{
    // No menu is shown; the command goes straight to the dialog's message handling.
    dialog.Dispatch({MessageKind::SysCommand, static_cast<int>(id)});
}

std::optional<std::vector<std::string>> OpenSystemMenu(CDialog& dialog, MenuGesture gesture)
{
    // With no client widget there is nothing to receive the gesture.
    QWidget* client = dialog.PaintTarget();
    if (!client)
        return std::nullopt;
    std::optional<std::vector<std::string>> shown;
    // A menu that opens runs a loop of its own until it closes: the timer
    // fires inside that loop. The timer dies with this call, so when no menu
    // opened it never fires later.
    QTimer look;
    // An interval of 0 makes the timer fire on each pass of whichever event loop is running.
    look.setInterval(0);
    QObject::connect(&look, &QTimer::timeout, [&] {
        // Menus are top-level popups; the first visible one is read, with each separator recorded
        // as "-".
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* menu = qobject_cast<QMenu*>(widget);
            if (!menu || !menu->isVisible())
                continue;
            std::vector<std::string> items;
            for (const QAction* action : menu->actions())
                items.push_back(action->isSeparator() ? "-" : FromQString(action->text()));
            shown = std::move(items);
            // Stopping before closing keeps the timer from firing again; closing ends the menu's
            // loop so the gesture call returns.
            look.stop();
            menu->close();
            return;
        }
    });
    look.start();
    switch (gesture) {
    case MenuGesture::RightClick: {
        // The right click lands at (10, 10) inside the client area.
        const QPoint at(10, 10);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, client->mapToGlobal(at));
        QApplication::sendEvent(client, &event);
        break;
    }
    case MenuGesture::AltSpace: Press(dialog, Key::AltSpace); break;
    }
    // nullopt when no menu became visible during the gesture.
    return shown;
}

} // namespace test_driver

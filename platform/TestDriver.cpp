/*
 * Drives dialogs in tests by handing Qt widgets synthetic input: clicks, key presses, typed text
 * and close events reach the widgets as a user's would, while a system-menu choice goes straight
 * to the dialog's Dispatch. Click, DoubleClick, Type and Press do nothing when the window or
 * widget is missing or of another type.
 */
#include "TestDriver.h"

#include "Dialog.h"
#include "QtText.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTableWidget>

namespace test_driver {

void Click(CWnd* button)
{
    if (auto* b = button ? qobject_cast<QAbstractButton*>(button->Widget()) : nullptr)
        b->click();
}

void DoubleClick(CWnd* list, int row)
{
    auto* table = list ? qobject_cast<QTableWidget*>(list->Widget()) : nullptr;
    if (!table)
        return;
    QWidget* viewport = table->viewport();
    // With a negative row the press lands 5 px from the left and 3 px above the bottom of the
    // viewport; otherwise at the centre of the row's first cell.
    QPoint pos(5, viewport->height() - 3);
    if (row >= 0)
        pos = table->visualRect(table->model()->index(row, 0)).center();
    const QPointF local(pos);
    const QPointF global(viewport->mapToGlobal(pos));
    // Press, release, then double-click, each sent synchronously to the viewport, the widget that
    // takes a table's mouse input.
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
        // Selecting all first makes insert replace the old text.
        e->selectAll();
        e->insert(ToQString(text));
    }
}

void Press(CDialog& dialog, Key key)
{
    QWidget* window = dialog.Widget();
    if (!window)
        return;
    int code = Qt::Key_Escape;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    switch (key) {
    case Key::Escape: code = Qt::Key_Escape; break;
    case Key::Enter: code = Qt::Key_Return; break;
    case Key::AltSpace:
        code = Qt::Key_Space;
        modifiers = Qt::AltModifier;
        break;
    // Alt+F4 is sent as a close event rather than a key.
    case Key::AltF4: CloseByWindowManager(dialog); return;
    }
    QKeyEvent event(QEvent::KeyPress, code, modifiers);
    QApplication::sendEvent(window, &event);
}

void CloseByWindowManager(CDialog& dialog)
{
    if (QWidget* window = dialog.Widget()) {
        QCloseEvent event;
        QApplication::sendEvent(window, &event);
    }
}

void ChooseSystemMenuItem(CDialog& dialog, unsigned id)
{
    dialog.Dispatch({MessageKind::SysCommand, static_cast<int>(id)});
}

} // namespace test_driver

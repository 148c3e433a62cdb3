/*
 * Shows message boxes. An installed handler gets the request and its return value is passed back;
 * otherwise a QMessageBox with only an OK button runs modally over the owner's top-level window.
 */
#include "MessageBox.h"

#include "WinApp.h"
#include "WinTypes.h"
#include "Window.h"

#include "private/QtText.h"

#include <QMessageBox>
#include <QWidget>

#include <utility>

namespace {
MessageBoxHandler& Handler()
{
    static MessageBoxHandler handler;
    return handler;
}
} // namespace

int ShowMessageBox(CWnd* owner, std::string_view text, std::string_view caption)
{
    if (Handler())
        return Handler()({owner, std::string(text), std::string(caption)});
    QWidget* parent = owner && owner->Widget() ? owner->Widget()->window() : nullptr;
    QMessageBox box(QMessageBox::NoIcon, ToQString(caption), ToQString(text), QMessageBox::Ok, parent);
    box.exec();
    // OK is the only button, so the result is IDOK however the box was closed.
    return IDOK;
}

int AfxMessageBox(std::string_view text)
{
    // Owned by no window and captioned with the application's name.
    return ShowMessageBox(nullptr, text, CWinApp::AppName());
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler)
{
    return std::exchange(Handler(), std::move(handler));
}

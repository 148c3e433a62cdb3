/*
 * Runs the open-file chooser. An installed handler answers every request; otherwise a modal
 * QFileDialog is built from the request and the first selected path is returned.
 */
#include "FileDialog.h"

#include "Window.h"

#include "private/QtText.h"

#include <QFileDialog>
#include <QWidget>

#include <utility>

namespace {
FileChooserHandler& Handler()
{
    // A function-local static, so the handler exists on first use and SetFileChooserHandler can
    // swap it at any time.
    static FileChooserHandler handler;
    return handler;
}
} // namespace

std::optional<std::string> ChooseFileToOpen(const OpenFileRequest& request)
{
    if (Handler())
        return Handler()(request);
    // The parent is the owner's top-level window, so the chooser is modal over it; with no owner
    // or widget it has no parent.
    QWidget* parent = request.owner && request.owner->Widget() ? request.owner->Widget()->window() : nullptr;
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(request.fileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    QStringList types;
    for (const std::string& type : request.fileTypes)
        types << ToQString(type);
    dialog.setNameFilters(types);
    dialog.setDefaultSuffix(ToQString(request.defaultExtension));
    // A wildcard as the initial name is the filter already set, not a name.
    if (!request.initialName.empty() && request.initialName.find_first_of("*?") == std::string::npos)
        dialog.selectFile(ToQString(request.initialName));
    // Cancelling, or accepting with nothing selected, gives nullopt.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return FromQString(dialog.selectedFiles().constFirst());
}

FileChooserHandler SetFileChooserHandler(FileChooserHandler handler)
{
    return std::exchange(Handler(), std::move(handler));
}

#pragma once
// The modal open-file chooser. Tests replace it to answer without a window.

#include <functional>
#include <optional>
#include <string>
#include <vector>

class CWnd;

struct OpenFileRequest {
    CWnd* owner = nullptr;
    std::string initialName;      // a pattern here also filters the list
    std::string defaultExtension; // added to a name typed without one
    std::vector<std::string> fileTypes;
    bool fileMustExist = true;
    bool hideReadOnly = true;
};

// The chosen file's full path, or nothing when the operator cancelled.
std::optional<std::string> ChooseFileToOpen(const OpenFileRequest& request);

using FileChooserHandler = std::function<std::optional<std::string>(const OpenFileRequest&)>;
// An empty handler restores the real chooser. Returns the handler it replaced.
FileChooserHandler SetFileChooserHandler(FileChooserHandler handler);

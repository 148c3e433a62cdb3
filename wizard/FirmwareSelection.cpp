// Page 2: the file chooser and the rule that enables Next.

#include "CVERezedodEri.h"

#include "ResourceIds.h"

#include "FirmwareLoader.h"

#include "FileDialog.h"

namespace {
// Tab, line feed, vertical tab, form feed, carriage return and space. A byte
// of a multibyte character is never one of them.
bool IsBlank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}
} // namespace

void CVERezedodEri::OnBrowseClicked()
{
    OpenFileRequest request;
    request.owner = this;
    request.initialName = "*.jtf";
    request.defaultExtension = "VELD";
    request.fileTypes = {"*.jtf"};
    request.fileMustExist = true;
    request.hideReadOnly = true;
    const std::optional<std::string> chosen = ChooseFileToOpen(request);
    if (!chosen)
        return;
    GetDlgItem(IDC_FIRMWARE_PATH)->SetWindowText(*chosen);
    GetDlgItem(IDC_NEXT)->EnableWindow(true);
}

// The path goes to the loader exactly as typed, blanks included.
bool CVERezedodEri::LoadFirmwareFile()
{
    ClearBlockList();
    const std::string path = GetDlgItem(IDC_FIRMWARE_PATH)->GetWindowText();
    const LoadOutcome outcome = LoadFirmwareImage(path, m_blocks);
    if (outcome.error != LoadError::None) {
        ShowError(LoadErrorMessage(outcome.error));
        return false;
    }
    return true;
}

void CVERezedodEri::ClearBlockList()
{
    m_blocks.clear();
}

void CVERezedodEri::OnPathChanged()
{
    const std::string text = GetDlgItem(IDC_FIRMWARE_PATH)->GetWindowText();
    bool hasContent = false;
    for (char c : text)
        if (!IsBlank(c))
            hasContent = true;
    GetDlgItem(IDC_NEXT)->EnableWindow(hasContent);
}

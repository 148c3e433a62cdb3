// Page 2: the file chooser and the rule that enables Next.

#include "CVERezedodEri.h"

#include "ResourceIds.h"

namespace {
// Tab, line feed, vertical tab, form feed, carriage return and space. A byte
// of a multibyte character is never one of them.
bool IsBlank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}
} // namespace

void CVERezedodEri::OnBrowseClicked() {}

void CVERezedodEri::OnPathChanged()
{
    const std::string text = GetDlgItem(IDC_FIRMWARE_PATH)->GetWindowText();
    bool hasContent = false;
    for (char c : text)
        if (!IsBlank(c))
            hasContent = true;
    GetDlgItem(IDC_NEXT)->EnableWindow(hasContent);
}

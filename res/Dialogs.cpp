// The dialog templates: sizes in dialog units, fonts, frames and controls.

#include "ResourceIds.h"

#include "DialogTemplate.h"
#include "WinTypes.h"

namespace {
using namespace ControlStyle;

// Static items use id -1, so none of them is looked up by id; the icon shows the resource
// IDR_MAINFRAME. OK is the only tab stop and the default button.
constexpr ControlTemplate kAboutControls[] = {
    {-1, ControlKind::StaticIcon, "", 11, 17, 20, 20, Visible, IDR_MAINFRAME},
    {-1, ControlKind::StaticText, "VELD Upgrade wizard 1.0", 40, 10, 150, 10, Visible},
    {-1, ControlKind::StaticText, "Firmware upgrades over the local network", 40, 25, 150, 10, Visible},
    {IDOK, ControlKind::PushButton, "OK", 178, 7, 50, 14, Visible | TabStop | DefaultButton},
};

// Only Next carries Visible, so the wizard opens with Back, Exit, the list, the firmware path, its
// button and the progress bar hidden. The path edit and the progress bar share the top-left (86,
// 123), inside the list's span from 55 to 185.
constexpr ControlTemplate kWizardControls[] = {
    {IDC_NEXT, ControlKind::PushButton, "Next", 360, 220, 27, 15, Visible | TabStop | DefaultButton | Flat},
    {IDC_BACK, ControlKind::PushButton, "Back", 325, 220, 27, 15, TabStop | Flat},
    {IDC_EXIT, ControlKind::PushButton, "Exit", 290, 220, 27, 15, TabStop | Flat},
    {IDC_DEVICE_LIST, ControlKind::ListView, "", 86, 55, 296, 130,
     TabStop | Border | ReportView | SingleSelection | ShowSelectionAlways | SortAscending | HeaderNotClickable},
    {IDC_FIRMWARE_PATH, ControlKind::Edit, "", 86, 123, 92, 12, TabStop | Border | AutoHScroll},
    {IDC_FIRMWARE_BROWSE, ControlKind::PushButton, "Firmware...", 330, 123, 52, 15, TabStop | Flat},
    {IDC_PROGRESS, ControlKind::ProgressBar, "", 86, 123, 143, 13, Border | Smooth},
};

// Neither button carries Visible, so the discovery dialog opens with both hidden; Exit is the
// default button.
constexpr ControlTemplate kDiscoveryControls[] = {
    {IDC_DISCOVERY_EXIT, ControlKind::PushButton, "Exit", 137, 76, 44, 13, TabStop | DefaultButton | Flat},
    {IDC_DISCOVERY_RETRY, ControlKind::PushButton, "Try again", 86, 76, 44, 13, TabStop | Flat},
};

// Each entry gives the id, position and size in dialog units, caption, font face and size, frame
// style, a flag and the control array. Only the discovery dialog passes SystemMenu::None.
constexpr DialogTemplate kDialogs[] = {
    {IDD_ABOUTBOX, 0, 0, 235, 55, "About VIDudezoz", "SimSun", 9, FrameStyle::CaptionAndFrame, true, kAboutControls},
    {IDD_WIZARD, 0, 0, 400, 246, "", "MS Sans Serif", 8, FrameStyle::ModalFrame, true, kWizardControls},
    {IDD_DISCOVERY, 0, 0, 188, 96, "", "MS Sans Serif", 8, FrameStyle::ModalFrame, true, kDiscoveryControls,
     SystemMenu::None},
};
} // namespace

// A linear scan of kDialogs: the first entry with the id wins, and an unknown id gives null.
const DialogTemplate* FindDialogTemplate(int id)
{
    for (const DialogTemplate& dialog : kDialogs)
        if (dialog.id == id)
            return &dialog;
    return nullptr;
}

/*
 * A five-page dialog that walks through one device's upgrade: intro, device list, firmware file,
 * download with a progress bar, and a done page. StepPage is where the page index changes. Leaving
 * page 0 runs discovery, leaving page 1 takes the selected item's record, and leaving page 2 loads
 * the firmware. StepPage then shows the new page's controls and, on page 3, runs the upgrade and
 * steps on or cancels by its result. OnPaint draws each page's bitmap, plus the upgraded device's
 * lines on the last page. While m_upgradeRunning is set, OK, Cancel and system commands are
 * ignored.
 */
#include "CVERezedodEri.h"

#include "AboutDlg.h"
#include "ResourceIds.h"

#include "Resources.h"

namespace {
constexpr int kWindowWidth = 600;
constexpr int kWindowHeight = 400;
// Pages run from 0 to kLastPage; stepping past it closes the dialog with OK.
constexpr int kLastPage = 4;
constexpr const char* kWindowTitle = "VELX upgrade wizard";
constexpr const char* kErrorCaption = "Error";

// Indexed by page, so it needs exactly one entry for each page from 0 to kLastPage.
constexpr int kPagePictures[] = {IDB_PAGE_INTRO, IDB_PAGE_DEVICES, IDB_PAGE_FIRMWARE, IDB_PAGE_DOWNLOAD, IDB_PAGE_DONE};

// Device list columns: heading and width in pixels.
struct Column {
    const char* heading;
    int width;
};
// The order matches the subitem indices FillDeviceList writes: 0 MAC, 1 firmware, 2 IP, 3 netmask.
constexpr Column kDeviceColumns[] = {
    {"VELD MAC Address", 150}, {"Firmware", 60}, {"IP Address", 130}, {"Netmask", 130}};
// Given as left, top, right, bottom: a 445 by 210 pixel box at (130, 90).
constexpr CRect kDeviceListRect{130, 90, 130 + 445, 90 + 210};

// Navigation buttons share a bottom edge and are right-aligned with gaps.
constexpr int kButtonRowRight = 590;
constexpr int kButtonRowBottom = 390;
constexpr int kButtonGap = 10;
// Page 2's edit and button, and page 3's progress bar, share one row.
constexpr int kFileRowLeft = 130;
constexpr int kFileRowTop = 200;
constexpr int kFileRowWidth = 450;
constexpr int kProgressWidth = 440;

// Page 4's lines about the upgraded device.
constexpr COLORREF kDoneTextColor = RGB(68, 174, 193);
constexpr int kDoneTextLeft = 220;
constexpr int kDoneMacTop = 160;
constexpr int kDoneAddressTop = 200;
constexpr int kDoneVersionTop = 240;
constexpr int kIconSize = 32;
} // namespace

CVERezedodEri::CVERezedodEri(CWnd* parent) : CDialog(IDD_WIZARD, parent), m_icon(CIcon::Load(IDR_MAINFRAME)) {}

CVERezedodEri::~CVERezedodEri()
{
    FreeDeviceList();
    ClearBlockList();
}

const MessageMap* CVERezedodEri::GetMessageMap() const
{
    // Built once. Each entry routes one message or control notification to a handler; everything
    // else goes to the base map.
    static constexpr MessageEntry entries[] = {
        OnSysCommandMessage<&CVERezedodEri::OnSysCommand>(),
        OnPaintMessage<&CVERezedodEri::OnPaint>(),
        OnQueryDragIconMessage<&CVERezedodEri::OnQueryDragIcon>(),
        OnClicked<&CVERezedodEri::OnNextClicked>(IDC_NEXT),
        OnClicked<&CVERezedodEri::OnBackClicked>(IDC_BACK),
        OnClicked<&CVERezedodEri::OnExitClicked>(IDC_EXIT),
        OnNotify<&CVERezedodEri::OnDeviceListDoubleClick>(IDC_DEVICE_LIST, Notification::DoubleClick),
        OnClicked<&CVERezedodEri::OnBrowseClicked>(IDC_FIRMWARE_BROWSE),
        OnCommand<&CVERezedodEri::OnPathChanged>(IDC_FIRMWARE_PATH, Notification::Change),
    };
    static const MessageMap map{BaseMessageMap(), entries};
    return &map;
}

bool CVERezedodEri::OnInitDialog()
{
    CDialog::OnInitDialog();

    const std::string aboutText = LoadString(IDS_ABOUTBOX);
    // The About item is added only when its string resource loads non-empty.
    if (!aboutText.empty()) {
        GetSystemMenu()->AppendSeparator();
        GetSystemMenu()->AppendItem(IDM_ABOUTBOX, aboutText);
    }
    // The same icon fills both the large and the small slot.
    SetIcon(m_icon, true);
    SetIcon(m_icon, false);
    SetWindowText(kWindowTitle);

    const CRect client = GetClientRect();
    // Keeps the client origin but forces the fixed window size.
    MoveWindow(client.left, client.top, kWindowWidth, kWindowHeight);

    auto* list = GetDlgItemAs<CListCtrl>(IDC_DEVICE_LIST);
    list->SetExtendedStyle(CListCtrl::GridLines | CListCtrl::FullRowSelect | CListCtrl::FlatScrollBars);
    for (int i = 0; i < static_cast<int>(std::size(kDeviceColumns)); ++i)
        list->InsertColumn(i, kDeviceColumns[i].heading, CListCtrl::Left, kDeviceColumns[i].width);
    list->MoveWindow(kDeviceListRect.left, kDeviceListRect.top, kDeviceListRect.Width(), kDeviceListRect.Height());

    const CRect exitRect = GetDlgItem(IDC_EXIT)->GetWindowRect();
    const int w = exitRect.Width();
    const int h = exitRect.Height();
    const int top = kButtonRowBottom - h;
    // With buttons w wide, Next starts at 590 - w, Back at 580 - 2w and Exit at 570 - 3w, leaving
    // 10 pixels between each; for w = 75 that is 515, 430 and 345.
    GetDlgItem(IDC_EXIT)->MoveWindow(kButtonRowRight - 2 * kButtonGap - 3 * w, top, w, h);
    GetDlgItem(IDC_BACK)->MoveWindow(kButtonRowRight - kButtonGap - 2 * w, top, w, h);
    GetDlgItem(IDC_NEXT)->MoveWindow(kButtonRowRight - w, top, w, h);

    const CRect browseRect = GetDlgItem(IDC_FIRMWARE_BROWSE)->GetWindowRect();
    const int fw = browseRect.Width();
    const int fh = browseRect.Height();
    GetDlgItem(IDC_FIRMWARE_BROWSE)->MoveWindow(kButtonRowRight - fw, kFileRowTop, fw, fh);
    // The edit ends at 130 + 450 - fw = 580 - fw, 10 pixels short of Browse at 590 - fw.
    GetDlgItem(IDC_FIRMWARE_PATH)->MoveWindow(kFileRowLeft, kFileRowTop, kFileRowWidth - fw, fh);
    const CRect progressRect = GetDlgItem(IDC_PROGRESS)->GetWindowRect();
    // It shares the file row because StepPage never shows it on the same page as the file
    // controls.
    GetDlgItem(IDC_PROGRESS)->MoveWindow(kFileRowLeft, kFileRowTop, kProgressWidth, progressRect.Height());
    return true;
}

bool CVERezedodEri::DestroyWindow()
{
    FreeDeviceList();
    ClearBlockList();
    return CDialog::DestroyWindow();
}

void CVERezedodEri::FreeDeviceList()
{
    // Cleared first, since it points into a record that m_devices holds.
    m_selectedDevice = nullptr;
    m_devices.clear();
}

void ShowErrorBox(CDialog& owner, std::string_view text)
{
    owner.MessageBox(text, kErrorCaption);
}

void CVERezedodEri::ShowError(std::string_view text)
{
    ShowErrorBox(*this, text);
}

void CVERezedodEri::OnOK()
{
    // Enter does nothing while an upgrade runs, so the dialog cannot close mid-transfer.
    if (!m_upgradeRunning)
        CDialog::OnOK();
}

void CVERezedodEri::OnCancel()
{
    // Escape is held back the same way during an upgrade.
    if (!m_upgradeRunning)
        CDialog::OnCancel();
}

void CVERezedodEri::OnSysCommand(unsigned id)
{
    // A modal box opened mid-upgrade would hold the transfer's waits, and so
    // would the system menu's own loop: opening it is a system command too.
    if (m_upgradeRunning)
        return;
    // The low four bits of a system command id are the system's own, so they are masked before the
    // compare.
    if ((id & 0xFFF0u) == IDM_ABOUTBOX) {
        CAboutDlg about(this);
        about.DoModal();
        return;
    }
    DefaultHandling({MessageKind::SysCommand, static_cast<int>(id)});
}

void CVERezedodEri::OnPaint()
{
    CPaintDC dc(this);
    const CRect client = GetClientRect();
    if (IsIconic()) {
        // Centres the 32-pixel icon; the +1 rounds the half-difference up.
        dc.DrawIcon((client.Width() - kIconSize + 1) / 2, (client.Height() - kIconSize + 1) / 2, m_icon);
        return;
    }
    CBitmap picture;
    // A page outside 0 to kLastPage, or a bitmap that fails to load, leaves the page undrawn.
    if (m_page >= 0 && m_page <= kLastPage && picture.LoadBitmap(kPagePictures[m_page]))
        dc.BitBlt(0, 0, client.Width(), client.Height(), picture, 0, 0);
    picture.DeleteObject();
    if (m_page == kLastPage)
        PaintUpgradedDevice(dc);
}

void CVERezedodEri::PaintUpgradedDevice(CPaintDC& dc)
{
    dc.SetTextColor(kDoneTextColor);
    dc.SetBkMode(BkMode::Transparent);
    dc.TextOut(kDoneTextLeft, kDoneMacTop, "VELD MAC: " + MacText(m_upgradedDevice));
    dc.TextOut(kDoneTextLeft, kDoneAddressTop, "VELD IP: " + AddressText(m_upgradedDevice));
    dc.TextOut(kDoneTextLeft, kDoneVersionTop, "FIRMWARE: " + VersionText(m_upgradedDevice));
}

std::uintptr_t CVERezedodEri::OnQueryDragIcon()
{
    return reinterpret_cast<std::uintptr_t>(&m_icon);
}

void CVERezedodEri::OnNextClicked()
{
    StepPage(Direction::Next);
}

void CVERezedodEri::OnBackClicked()
{
    StepPage(Direction::Back);
}

void CVERezedodEri::OnExitClicked()
{
    // Cancels directly, past OnCancel's check; StepPage shows this button only on pages 1 and 2.
    CDialog::OnCancel();
}

void CVERezedodEri::OnDeviceListDoubleClick(MessageResult* result)
{
    *result = 0;
    // A double-click acts as Next, which still checks that an item is selected.
    StepPage(Direction::Next);
}

void CVERezedodEri::StepPage(Direction direction)
{
    if (direction == Direction::Next) {
        // A step that fails returns before m_page changes, so the page stays as it was.
        switch (m_page) {
        case 0:
            // Runs on every step from page 0, so going back there and on again searches afresh.
            RunDiscovery();
            m_page = 1;
            break;
        case 1: {
            auto* list = GetDlgItemAs<CListCtrl>(IDC_DEVICE_LIST);
            const int item = list->GetNextSelectedItem(-1);
            if (item < 0) {
                ShowError("Please select the device.");
                return;
            }
            // The item's data is the address of its record.
            m_selectedDevice =
                reinterpret_cast<DeviceInfoRecord*>(list->GetItemData(item)); // NOLINT(performance-no-int-to-ptr)
            m_page = 2;
            break;
        }
        case 2:
            if (!LoadFirmwareFile())
                return;
            m_page = 3;
            break;
        // Page 3 steps here after its upgrade, and page 4 steps to 5, past kLastPage.
        default: ++m_page; break;
        }
    } else {
        // Back is shown only on pages 1 and 2, so this reaches only 0 or 1.
        --m_page;
    }

    // Marks the whole client area for repainting without erasing first; the page bitmap covers it.
    Invalidate(false);
    GetDlgItem(IDC_BACK)->ShowWindow(m_page == 1 || m_page == 2);

    auto* list = GetDlgItemAs<CListCtrl>(IDC_DEVICE_LIST);
    if (m_page == 1) {
        list->ShowWindow(true);
        // Refilled from m_devices on every arrival at page 1.
        FillDeviceList();
    } else {
        list->ShowWindow(false);
    }

    GetDlgItem(IDC_EXIT)->ShowWindow(m_page == 1 || m_page == 2);

    CWnd* next = GetDlgItem(IDC_NEXT);
    if (m_page == 2) {
        GetDlgItem(IDC_FIRMWARE_PATH)->ShowWindow(true);
        GetDlgItem(IDC_FIRMWARE_BROWSE)->ShowWindow(true);
        // Next starts disabled and the path is emptied on each arrival at page 2; enabling Next is
        // left to the path's change handler.
        next->EnableWindow(false);
        GetDlgItem(IDC_FIRMWARE_PATH)->SetWindowText("");
    } else {
        GetDlgItem(IDC_FIRMWARE_PATH)->ShowWindow(false);
        GetDlgItem(IDC_FIRMWARE_BROWSE)->ShowWindow(false);
        next->EnableWindow(true);
    }

    auto* progress = GetDlgItemAs<CProgressCtrl>(IDC_PROGRESS);
    if (m_page == 3) {
        progress->SetPos(0);
        progress->ShowWindow(true);
        // Next is hidden during the download; the upgrade steps the page itself.
        next->ShowWindow(false);
    } else {
        progress->ShowWindow(false);
        next->ShowWindow(true);
    }

    if (m_page == 4)
        next->SetWindowText("Exit");
    // Reached from Next on page 4, which is labelled Exit.
    if (m_page > kLastPage)
        CDialog::OnOK();

    if (m_page == 3) {
        // Runs after the controls above are set, so the progress bar is on screen during the
        // upgrade; success steps once more to page 4, failure cancels the dialog.
        if (RunUpgrade())
            StepPage(Direction::Next);
        else
            CDialog::OnCancel();
    }
}

void CVERezedodEri::FillDeviceList()
{
    auto* list = GetDlgItemAs<CListCtrl>(IDC_DEVICE_LIST);
    list->DeleteAllItems();
    int index = 0;
    for (const auto& record : m_devices) {
        const int at = list->InsertItem(index++, MacText(*record));
        list->SetItemText(at, 1, VersionText(*record));
        list->SetItemText(at, 2, AddressText(*record));
        list->SetItemText(at, 3, NetmaskText(*record));
        // The item data is the record's address, which StepPage reads back; it holds only while
        // m_devices keeps the record.
        list->SetItemData(at, reinterpret_cast<std::uintptr_t>(record.get()));
    }
    // The first item is preselected, so Next works without a click when any device was found.
    list->SetItemSelected(0, true);
}

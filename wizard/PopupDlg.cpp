#include "PopupDlg.h"

#include "CVERezedodEri.h"
#include "PortMessage.h"
#include "Protocol.h"
#include "RecordCutter.h"
#include "ResourceIds.h"
#include "UDPSocket.h"

#include "Gdi.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr int kWindowWidth = 314;
constexpr int kWindowHeight = 182;
// Buttons: bottom-right corner of Exit, and the gap to Try again.
constexpr int kButtonRight = 300;
constexpr int kButtonBottom = 170;
constexpr int kButtonGap = 10;

enum Background { kSearching = 0, kNotFound = 1 };

// Fires once the modal run has shown the window, so the port's error box
// comes over a window that is already in its not-found state.
constexpr unsigned kPortReportTimerId = 2;
} // namespace

bool CPopupDlg::s_tickInProgress = false;

CPopupDlg::CPopupDlg(CWnd* owner) : CDialog(IDD_DISCOVERY, owner), m_endpoint(std::make_unique<CUDPSocket>()) {}

CPopupDlg::~CPopupDlg() = default;

const MessageMap* CPopupDlg::GetMessageMap() const
{
    static constexpr MessageEntry entries[] = {
        OnPaintMessage<&CPopupDlg::OnPaint>(),
        OnTimerMessage<&CPopupDlg::OnTimer>(),
        OnClicked<&CPopupDlg::OnExitClicked>(IDC_DISCOVERY_EXIT),
        OnClicked<&CPopupDlg::OnTryAgainClicked>(IDC_DISCOVERY_RETRY),
    };
    static const MessageMap map{BaseMessageMap(), entries};
    return &map;
}

bool CPopupDlg::OnInitDialog()
{
    CDialog::OnInitDialog();

    const CRect window = GetWindowRect();
    MoveWindow(window.left, window.top, kWindowWidth, kWindowHeight);

    const CRect exitRect = GetDlgItem(IDC_DISCOVERY_EXIT)->GetWindowRect();
    const int w = exitRect.Width();
    const int h = exitRect.Height();
    GetDlgItem(IDC_DISCOVERY_EXIT)->MoveWindow(kButtonRight - w, kButtonBottom - h, w, h);
    GetDlgItem(IDC_DISCOVERY_RETRY)->MoveWindow(kButtonRight - kButtonGap - 2 * w, kButtonBottom - h, w, h);

    m_endpoint->Create(kLocalPort);
    // Without the port no query goes out and no reply comes in: 25 ticks would
    // only end in "not found" with the cause hidden.
    if (!m_endpoint->CreationSucceeded()) {
        ShowNotFound();
        SetTimer(kPortReportTimerId, 0);
        return true;
    }
    SetTimer(kDiscoveryTimerId, kDiscoveryTickMs);
    return true;
}

// The accept command does nothing: only the 25th tick ends a search with OK.
void CPopupDlg::OnOK() {}

void CPopupDlg::OnCancel()
{
    CDialog::OnCancel();
}

bool CPopupDlg::DestroyWindow()
{
    KillTimer(kDiscoveryTimerId);
    KillTimer(kPortReportTimerId);
    return CDialog::DestroyWindow();
}

void CPopupDlg::OnExitClicked()
{
    CDialog::OnCancel();
}

void CPopupDlg::OnTryAgainClicked()
{
    m_retryRequested = true;
    CDialog::OnCancel();
}

void CPopupDlg::OnTimer(unsigned timerId)
{
    if (timerId == kPortReportTimerId) {
        // Killed first: the box's own loop must not see the timer again.
        KillTimer(kPortReportTimerId);
        ShowErrorBox(*this, PortUnavailableMessage(m_endpoint->CreationError()));
        return;
    }
    if (s_tickInProgress)
        return;
    s_tickInProgress = true;
    if (m_tickCount < kDiscoveryTicks) {
        m_endpoint->SendTo(kQueryCommand.data(), kCommandSize, kDevicePort, nullptr, 0);
        TakeReplies();
        ++m_tickCount;
        if (m_tickCount == kDiscoveryTicks) {
            if (!m_devices.empty())
                CDialog::OnOK();
            else
                ShowNotFound();
        }
    }
    s_tickInProgress = false;
}

void CPopupDlg::ShowNotFound()
{
    GetDlgItem(IDC_DISCOVERY_EXIT)->ShowWindow(true);
    GetDlgItem(IDC_DISCOVERY_RETRY)->ShowWindow(true);
    m_background = kNotFound;
    Invalidate(false);
}

// Replies usually answer an earlier tick's query: this tick's are still on
// the wire when the ring is read.
void CPopupDlg::TakeReplies()
{
    std::uint8_t received[kDiscoveryReadSize];
    const int n = m_endpoint->Read(received, kDiscoveryReadSize);
    if (n <= 0)
        return;
    // Fewer than 31 bytes stay between ticks, so a read always fits.
    const int room = kRecordBufferSize - m_recordLength;
    std::memcpy(m_recordBuffer + m_recordLength, received, static_cast<std::size_t>(std::min(n, room)));
    m_recordLength += std::min(n, room);
    CutDeviceRecords(m_recordBuffer, m_recordLength, m_devices);
}

void CPopupDlg::OnPaint()
{
    CPaintDC dc(this);
    const CRect client = GetClientRect();
    CBitmap picture;
    const int id = m_background == kSearching ? IDB_SEARCHING : m_background == kNotFound ? IDB_NOT_FOUND : 0;
    if (id && picture.LoadBitmap(id))
        dc.BitBlt(0, 0, client.Width(), client.Height(), picture, 0, 0);
}

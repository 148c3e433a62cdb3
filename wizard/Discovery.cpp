// Page 0's work: find the devices, or end the program when none answer and
// the operator does not try again.

#include "CVERezedodEri.h"
#include "PopupDlg.h"

#include <memory>

void CVERezedodEri::RunDiscovery()
{
    for (;;) {
        FreeDeviceList();
        auto popup = std::make_unique<CPopupDlg>(this);
        popup->DoModal();
        if (!popup->Devices().empty()) {
            for (auto& record : popup->Devices())
                m_devices.push_back(std::move(record));
            popup.reset();
            Invalidate(false);
            return;
        }
        const bool retry = popup->RetryRequested();
        popup.reset();
        if (!retry) {
            CDialog::OnCancel();
            return;
        }
    }
}

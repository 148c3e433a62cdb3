#pragma once
// The discovery dialog: broadcasts the query on every tick, keeps the first
// reply of each device, and after 25 ticks either ends or shows that nothing
// was found. Without its port it says so and shows that nothing was found at
// once.

#include "RecordCutter.h"

#include "Dialog.h"

#include <cstdint>
#include <memory>

class CUDPSocket;

constexpr unsigned kDiscoveryTimerId = 1;

class CPopupDlg : public CDialog {
public:
    explicit CPopupDlg(CWnd* owner);
    ~CPopupDlg() override;

    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    bool DestroyWindow() override;

    DeviceList& Devices() { return m_devices; }
    bool RetryRequested() const { return m_retryRequested; }
    int TickCount() const { return m_tickCount; }
    int Background() const { return m_background; }

protected:
    const MessageMap* GetMessageMap() const override;

private:
    void OnTimer(unsigned timerId);
    void OnPaint();
    void OnExitClicked();
    void OnTryAgainClicked();
    void TakeReplies();
    void ShowNotFound();

    int m_background = 0;
    // Lives as long as the dialog; held by pointer so this header needs no
    // socket declarations.
    std::unique_ptr<CUDPSocket> m_endpoint;
    std::uint8_t m_recordBuffer[kRecordBufferSize] = {};
    int m_recordLength = 0;
    int m_tickCount = 0;
    bool m_retryRequested = false;
    DeviceList m_devices;

    // Shared by every instance: a tick that arrives while one is handled is
    // ignored.
    static bool s_tickInProgress;
};

#pragma once
// The wizard window: five pages over full-window pictures, and everything
// that lives for the length of a run.

#include "DeviceInfoRecord.h"
#include "FirmwareBlock.h"
#include "RecordCutter.h"
#include "UpgradeSequence.h"

#include "Dialog.h"
#include "Gdi.h"

#include <cstdint>
#include <memory>
#include <vector>

class CUDPSocket;

using WizardPage = int;

// The error box of the wizard and of its dialogs: caption "Error", owned by
// `owner`.
void ShowErrorBox(CDialog& owner, std::string_view text);

class CVERezedodEri : public CDialog, private UpgradeHost {
public:
    explicit CVERezedodEri(CWnd* parent = nullptr);
    ~CVERezedodEri() override;

    enum class Direction { Next, Back };
    void StepPage(Direction direction);

    bool OnInitDialog() override;
    // Neither closes the window while the upgrade runs.
    void OnOK() override;
    void OnCancel() override;
    bool DestroyWindow() override;

    // Work launched by the pages; tests of the page logic replace them.
    virtual void RunDiscovery();
    virtual bool LoadFirmwareFile();
    virtual bool RunUpgrade();

    // Frees the device records; the selection never outlives its record.
    void FreeDeviceList();
    void ClearBlockList();

    // Shows the error box owned by this window.
    void ShowError(std::string_view text);

    WizardPage Page() const { return m_page; }
    DeviceList& Devices() { return m_devices; }
    const DeviceInfoRecord* SelectedDevice() const { return m_selectedDevice; }
    BlockList& Blocks() { return m_blocks; }
    DeviceInfoRecord& UpgradedDevice() { return m_upgradedDevice; }
    bool IsUpgradeRunning() const { return m_upgradeRunning; }

protected:
    const MessageMap* GetMessageMap() const override;

private:
    void OnSysCommand(unsigned id);
    void OnPaint();
    std::uintptr_t OnQueryDragIcon();
    void OnNextClicked();
    void OnBackClicked();
    void OnExitClicked();
    void OnDeviceListDoubleClick(MessageResult* result);
    void OnBrowseClicked();
    void OnPathChanged();

    // What the upgrade uses of the window.
    const DeviceInfoRecord& UpgradeDevice() const override;
    const BlockList& UpgradeBlocks() const override;
    std::uint32_t& WaitStartTick() override;
    void ShowUpgradeProgress(int percent) override;
    void ShowUpgradeError(std::string_view text) override;
    void StoreUpgradedDevice(const DeviceInfoRecord& record) override;

    void FillDeviceList();
    void PaintUpgradedDevice(CPaintDC& dc);

    std::uint32_t m_startTick = 0;
    WizardPage m_page = 0;
    DeviceList m_devices;
    DeviceInfoRecord* m_selectedDevice = nullptr;
    DeviceInfoRecord m_upgradedDevice{};
    BlockList m_blocks;
    CIcon m_icon;
    bool m_upgradeRunning = false;
};

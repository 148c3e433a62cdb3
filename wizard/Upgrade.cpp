// Page 3's work: the upgrade runs inside the window, which stays open and
// painted until it ends.

#include "CVERezedodEri.h"
#include "ResourceIds.h"

bool CVERezedodEri::RunUpgrade()
{
    m_upgradeRunning = true;
    const bool ok = ::RunUpgrade(*this);
    m_upgradeRunning = false;
    return ok;
}

const DeviceInfoRecord& CVERezedodEri::UpgradeDevice() const
{
    return *m_selectedDevice;
}

const BlockList& CVERezedodEri::UpgradeBlocks() const
{
    return m_blocks;
}

std::uint32_t& CVERezedodEri::WaitStartTick()
{
    return m_startTick;
}

void CVERezedodEri::ShowUpgradeProgress(int percent)
{
    GetDlgItemAs<CProgressCtrl>(IDC_PROGRESS)->SetPos(percent);
}

void CVERezedodEri::ShowUpgradeError(std::string_view text)
{
    ShowError(text);
}

void CVERezedodEri::StoreUpgradedDevice(const DeviceInfoRecord& record)
{
    m_upgradedDevice = record;
}

// The wizard's upgrade: the phases on a UDP endpoint of its own that lives
// exactly as long as the run.

#include "UpgradeSequence.h"

#include "PortMessage.h"
#include "Protocol.h"
#include "UDPSocket.h"

bool RunUpgrade(UpgradeHost& host)
{
    CUDPSocket endpoint;
    const DeviceInfoRecord& device = host.UpgradeDevice();
    for (int i = 0; i < kAddressSize; ++i)
        endpoint.SourceFilter[i] = device.bytes[kRecordAddress + i];
    endpoint.Create(kLocalPort);
    // Eight futile attempts would blame the device for a port held here.
    if (!endpoint.CreationSucceeded()) {
        host.ShowUpgradeError(PortUnavailableMessage(endpoint.CreationError()));
        return false;
    }
    return RunUpgradePhases(host, endpoint);
}

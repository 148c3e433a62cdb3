/*
 * Runs the device search and gathers its replies. RunSearch installs a DeviceCollector as the
 * port's listener for the whole search, and the port hands it each datagram through Deliver.
 * Deliver puts that sender's leftover bytes in front of the new ones and cuts whole records into
 * one list that is shared by all senders. One mutex guards all collector state, so HasAnswerFrom
 * and Devices can run while replies still arrive.
 */
#include "DeviceSearch.h"

#include "Protocol.h"
#include "ReceiveRing.h"
#include "WaitPrimitives.h"

#include "Clock.h"

#include <cstring>

namespace {
// A sender's tail and one whole datagram, cut in one go.
constexpr int kCutBufferSize = kDeviceInfoSize - 1 + kMaxDatagramSize;
static_assert(kCutBufferSize <= kRecordBufferSize, "the wizard's record buffer bounds what is cut at once");

Ipv4 RecordAddress(const DeviceInfoRecord& record)
{
    return ToIpv4(record.bytes + kRecordAddress);
}
} // namespace

void DeviceCollector::Deliver(Ipv4 sender, const std::uint8_t* data, int size)
{
    // Empty or oversized datagrams are dropped, which keeps tail plus datagram within the cut
    // buffer.
    if (size <= 0 || size > kMaxDatagramSize)
        return;
    std::lock_guard guard(lock_);
    Tail& tail = tails_[sender];
    std::uint8_t buffer[kCutBufferSize];
    std::memcpy(buffer, tail.bytes, static_cast<std::size_t>(tail.length));
    std::memcpy(buffer + tail.length, data, static_cast<std::size_t>(size));
    int length = tail.length + size;
    CutDeviceRecords(buffer, length, devices_);
    // Records are only ever added, at the end: the new ones are this sender's.
    senders_.resize(devices_.size(), sender);
    std::memcpy(tail.bytes, buffer, static_cast<std::size_t>(length));
    tail.length = length;
}

std::vector<FoundDevice> DeviceCollector::Devices() const
{
    std::lock_guard guard(lock_);
    std::vector<FoundDevice> found;
    found.reserve(devices_.size());
    for (std::size_t i = 0; i < devices_.size(); ++i)
        found.push_back({*devices_[i], senders_[i]});
    return found;
}

bool DeviceCollector::HasAnswerFrom(Ipv4 address) const
{
    std::lock_guard guard(lock_);
    for (std::size_t i = 0; i < devices_.size(); ++i)
        if (senders_[i] == address || RecordAddress(*devices_[i]) == address)
            return true;
    return false;
}

bool RunSearch(SharedPort& port, const std::vector<Ipv4>& direct, const std::function<bool()>& interrupted,
               std::vector<FoundDevice>& found)
{
    DeviceCollector collector;
    port.SetListener(&collector);
    const std::uint32_t start = GetTickCount();
    bool completed = true;
    for (int tick = 0; tick < kDiscoveryTicks && completed; ++tick) {
        port.Broadcast(kQueryCommand.data(), kCommandSize);
        for (Ipv4 address : direct)
            if (!collector.HasAnswerFrom(address))
                port.SendTo(address, kQueryCommand.data(), kCommandSize);
        // Tick deadlines count from the search's start, not from each send, so sending time does
        // not add up: tick 0 ends 200 ms after start and the 25th at about 5000 ms.
        const std::uint32_t tickEnd = static_cast<std::uint32_t>(tick + 1) * kDiscoveryTickMs;
        while (ElapsedMs(start) < tickEnd) {
            if (interrupted()) {
                completed = false;
                break;
            }
            Sleep(kPollIntervalMs);
        }
    }
    // Removed before returning so the port keeps no pointer to the local collector once it goes
    // out of scope.
    port.SetListener(nullptr);
    found = collector.Devices();
    return completed;
}

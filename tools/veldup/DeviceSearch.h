#pragma once
// The wizard's search on the shared port: the "JTD" query on each of 25 ticks
// 200 ms apart. Unlike the wizard's ring, which joins every sender's bytes,
// replies are gathered and cut per sender, so a foreign datagram never mixes
// with a device's bytes, and every reply of every tick is read.

#include "SharedPort.h"

#include "DeviceInfoRecord.h"
#include "RecordCutter.h"

#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

struct FoundDevice {
    DeviceInfoRecord record;
    // Who sent it; the record's own address is where the upgrade goes.
    Ipv4 sender = 0;
};

// Cuts each sender's bytes into records by the wizard's rules, keeping the
// first record of each MAC address over all senders.
class DeviceCollector : public DatagramSink {
public:
    void Deliver(Ipv4 sender, const std::uint8_t* data, int size) override;

    // In the order of their first arrival.
    std::vector<FoundDevice> Devices() const;
    // Whether a record came from `address`, or names it as its own.
    bool HasAnswerFrom(Ipv4 address) const;

private:
    // What a sender sent beyond its last whole record: fewer than 31 bytes.
    struct Tail {
        std::uint8_t bytes[kDeviceInfoSize - 1];
        int length = 0;
    };

    mutable std::mutex lock_;
    std::unordered_map<Ipv4, Tail> tails_;
    DeviceList devices_;
    std::vector<Ipv4> senders_; // one per record of devices_
};

// Runs one search: on each tick the broadcast query, and a unicast query to
// every address of `direct` that has not answered yet (a device behind a
// router hears no broadcast). Each query's replies get the rest of its tick,
// the last one's too. Returns false, early, once `interrupted` says so.
bool RunSearch(SharedPort& port, const std::vector<Ipv4>& direct, const std::function<bool()>& interrupted,
               std::vector<FoundDevice>& found);

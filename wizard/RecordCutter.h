#pragma once
// Cutting discovery replies into device records, and the search's timing. No
// Qt, so the cutting can be fuzzed on its own and the headless upgrader
// searches by the same rules.

#include "DeviceInfoRecord.h"

#include <cstdint>
#include <memory>
#include <vector>

// A search sends the query on each of 25 ticks, 200 ms apart.
constexpr int kDiscoveryTicks = 25;
constexpr unsigned kDiscoveryTickMs = 200;

// What one discovery tick takes off the ring at most, and the buffer its
// bytes are gathered in before they are cut.
constexpr int kDiscoveryReadSize = 1024;
constexpr int kRecordBufferSize = 8192;

using DeviceList = std::vector<std::unique_ptr<DeviceInfoRecord>>;

// Cuts the buffer's bytes into 31-byte records from the front, keeping the
// first record of each MAC address among those that name a unicast address
// (NamesUnicastAddress); the others are skipped. A piece that is no "JTC"
// record drops everything not yet cut. Fewer than 31 bytes stay, moved to the
// front.
void CutDeviceRecords(std::uint8_t* buffer, int& length, DeviceList& devices);

/*
 * Cuts gathered discovery bytes into device records, keeping one per device and leaving any
 * partial record at the buffer's front for the next read.
 */
#include "RecordCutter.h"

#include "Protocol.h"

#include <algorithm>
#include <cstring>

void CutDeviceRecords(std::uint8_t* buffer, int& length, DeviceList& devices)
{
    int i = 0;
    while (i + kDeviceInfoSize <= length) {
        DeviceInfoRecord record;
        std::memcpy(record.bytes, buffer + i, kDeviceInfoSize);
        i += kDeviceInfoSize;
        if (!IsDeviceInfo(record.bytes)) {
            // Everything still uncut is dropped with the bad piece; devices kept earlier stay in
            // the list.
            length = 0;
            return;
        }
        // Consumed like a duplicate, and it claims no MAC address: the
        // device's own reply may still come.
        if (!NamesUnicastAddress(record))
            continue;
        const bool known =
            std::any_of(devices.begin(), devices.end(), [&](const auto& kept) { return IsSameDevice(*kept, record); });
        if (!known)
            devices.push_back(std::make_unique<DeviceInfoRecord>(record));
    }
    if (i >= length) {
        length = 0;
    } else if (i > 0) {
        // Example: length 70 gives two records, i = 62, so 8 bytes move to the front and length
        // becomes 8.
        std::memmove(buffer, buffer + i, static_cast<std::size_t>(length - i));
        length -= i;
    }
}

#pragma once
// What the exchanges of an upgrade need of the way to one device: send it a
// request, and read its replies as one byte stream. The wizard's UDP endpoint
// is one; a headless session sharing a socket with others is another; tests
// put a scripted device behind it.

#include <cstdint>

class DeviceEndpoint {
public:
    // One datagram to the device at `address` (dotted IPv4), its port 3000.
    // The result is not looked at: a lost send ends as a missing reply.
    virtual void SendToDevice(const char* address, const std::uint8_t* data, int size) = 0;
    // Bytes that can be read now.
    virtual int Available() = 0;
    // Takes up to `count` bytes; after a short read a 0 byte follows the
    // copied ones, so `destination` holds count + 1 bytes.
    virtual int Read(std::uint8_t* destination, int count) = 0;
    // Drops every byte not yet read.
    virtual void FlushReceive() = 0;

protected:
    ~DeviceEndpoint() = default;
};

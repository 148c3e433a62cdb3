#pragma once
// A local UDP port held the way another program would hold it: a plain
// socket bound to it on every local address.

#include "UdpClient.h"

#include <cstdint>
#include <optional>

class HeldPort {
public:
    explicit HeldPort(std::uint16_t port) : socket_(std::in_place, "0.0.0.0", port) {}

    void Release() { socket_.reset(); }

private:
    std::optional<UdpClient> socket_;
};

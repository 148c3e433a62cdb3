#pragma once
// A plain UDP socket, as another program on the network would use one: to
// talk to devices, to answer the wizard, or only to hold a port.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct Datagram {
    std::string from;
    std::uint16_t port = 0;
    std::vector<std::uint8_t> data;
};

class UdpClient {
public:
    // Bound to `address` ("0.0.0.0": every local address) and `port` (0: any
    // free one), broadcasts allowed, with a large receive buffer. Throws
    // std::runtime_error, with the system's reason, when it cannot bind.
    explicit UdpClient(const std::string& address = "0.0.0.0", std::uint16_t port = 0);
    ~UdpClient();
    UdpClient(const UdpClient&) = delete;
    UdpClient& operator=(const UdpClient&) = delete;

    // One datagram; fails the test unless all of it went.
    void Send(const std::string& to, std::uint16_t port, const std::vector<std::uint8_t>& data);
    // The next datagram, or nothing within `timeout`.
    std::optional<Datagram> Receive(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Everything that arrives before the first datagram from `from` equal to
    // `sentinel`; fails the test when that does not come within `timeout`.
    std::vector<Datagram> ReceiveUntil(const std::string& from, const std::vector<std::uint8_t>& sentinel,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    int fd_ = -1;
};

/*
 * Wraps one IPv4 UDP socket for tests. The constructor creates, configures and binds it; Send and
 * Receive each move one datagram; and ReceiveUntil calls Receive repeatedly against a single
 * deadline, collecting datagrams until a sentinel reply arrives. Failures to create or bind throw.
 * A failed send or a missing sentinel is reported as a non-fatal gtest failure, so the test goes
 * on.
 */
#include "UdpClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in SocketAddress(const std::string& address, std::uint16_t port)
{
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &at.sin_addr) != 1)
        throw std::runtime_error("not an IPv4 address: '" + address + "'");
    return at;
}

} // namespace

UdpClient::UdpClient(const std::string& address, std::uint16_t port)
    : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
{
    if (fd_ < 0)
        throw std::runtime_error("cannot make a UDP socket: " + std::string(std::strerror(errno)));
    // 8 << 20 is 8 MiB. SO_RCVBUFFORCE may exceed the system limit but needs privilege; when it is
    // refused, SO_RCVBUF asks for the same size, which the kernel caps.
    int on = 1, buffer = 8 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    // A burst of replies (a thousand devices answering one query) must fit.
    if (setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0)
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    const sockaddr_in at = SocketAddress(address, port);
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
        // errno is saved before close, which may overwrite it.
        const int error = errno;
        close(fd_);
        throw std::runtime_error("cannot bind UDP " + address + ":" + std::to_string(port) + ": " +
                                 std::strerror(error));
    }
}

UdpClient::~UdpClient()
{
    close(fd_);
}

void UdpClient::Send(const std::string& to, std::uint16_t port, const std::vector<std::uint8_t>& data)
{
    const sockaddr_in at = SocketAddress(to, port);
    const ssize_t sent = sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&at), sizeof at);
    // A send that fails or goes short is recorded as a test failure instead of thrown, so the test
    // runs on.
    if (sent != static_cast<ssize_t>(data.size()))
        ADD_FAILURE() << "cannot send " << data.size() << " bytes to " << to << ":" << port << ": "
                      << std::strerror(errno);
}

std::optional<Datagram> UdpClient::Receive(std::chrono::milliseconds timeout)
{
    pollfd p{fd_, POLLIN, 0};
    // poll returns 1 only when the socket is readable; both a timeout (0) and an error (-1) give
    // no datagram.
    if (poll(&p, 1, static_cast<int>(timeout.count())) != 1)
        return std::nullopt;
    // 65536 bytes holds any UDP datagram, so nothing is cut short; the buffer is then trimmed to
    // the size actually received.
    std::vector<std::uint8_t> buffer(65536);
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t size = recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (size < 0)
        return std::nullopt;
    buffer.resize(static_cast<std::size_t>(size));
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    // The sender comes back as dotted text, with its port converted to host order.
    return Datagram{text, ntohs(from.sin_port), std::move(buffer)};
}

std::vector<Datagram> UdpClient::ReceiveUntil(const std::string& from, const std::vector<std::uint8_t>& sentinel,
                                              std::chrono::milliseconds timeout)
{
    std::vector<Datagram> before;
    // A single deadline covers the whole loop, so a steady stream of other datagrams cannot keep
    // it waiting past the timeout.
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // duration_cast truncates, so 0.6 ms left would become 0 and make poll return at once; the
        // floor of 1 ms gives the last slice a real wait.
        auto d = Receive(std::max(left, std::chrono::milliseconds(1)));
        if (!d)
            break;
        // The sentinel itself is not returned. A datagram with the same bytes but from another
        // sender counts as an ordinary one.
        if (d->from == from && d->data == sentinel)
            return before;
        before.push_back(std::move(*d));
    }
    // Reached only when the deadline passes or Receive times out first.
    ADD_FAILURE() << "no " << sentinel.size() << "-byte sentinel reply from " << from;
    return before;
}

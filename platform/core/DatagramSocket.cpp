/*
 * Wraps a POSIX IPv4 UDP descriptor whose calls report failure by return value and record the
 * error code in a per-thread slot that GetLastError reads. A caller opens with Socket, then
 * configures with SetNonBlocking, Bind and SetBroadcast, then sends and receives, and finally
 * closes. Every call after Close fails with EBADF. Sending with no host goes through
 * BroadcastPorts, which lists the interfaces, and sendmsg with IP_PKTINFO, which pins each copy to
 * one interface.
 */
#include "DatagramSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace {
// Only failures write here; a successful call leaves the previous failure's code in place.
thread_local int t_lastError = 0;

void RecordError(int code)
{
    t_lastError = code;
}

// `address` must already be in network byte order. The port is cut to 16 bits, so 65537 becomes 1.
sockaddr_in Destination(in_addr_t address, unsigned port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = address;
    return to;
}

// The byte count, or -1 with the error recorded.
int SendDatagram(int fd, const void* data, int length, const sockaddr_in& to, int flags)
{
    // MSG_NOSIGNAL makes sending on a socket shut down for writing fail with EPIPE instead of
    // raising SIGPIPE.
    const ssize_t sent = ::sendto(fd, data, static_cast<std::size_t>(length), flags | MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (sent < 0) {
        RecordError(errno);
        return -1;
    }
    return static_cast<int>(sent);
}

// A dotted address first, then a host name; false when neither works.
bool ResolveHost(const char* host, in_addr_t& address)
{
    in_addr parsed{};
    if (inet_pton(AF_INET, host, &parsed) == 1) {
        address = parsed.s_addr;
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found)
        return false;
    // Only the first result is used.
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return true;
}

struct BroadcastPort {
    unsigned index;
    in_addr address;
};

// Every IPv4 network port that is up and can broadcast, once each; only the
// one named `only` when that is not empty.
std::vector<BroadcastPort> BroadcastPorts(const std::string& only)
{
    std::vector<BroadcastPort> ports;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return ports;
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET)
            continue;
        if (!(a->ifa_flags & IFF_UP) || !(a->ifa_flags & IFF_BROADCAST) || (a->ifa_flags & IFF_LOOPBACK))
            continue;
        // The name filter runs after the flag checks, so a named interface that is down or cannot
        // broadcast yields an empty list.
        if (!only.empty() && only != a->ifa_name)
            continue;
        const unsigned index = if_nametoindex(a->ifa_name);
        if (index == 0)
            continue;
        // getifaddrs lists an interface once per address, so an interface with two IPv4 addresses
        // appears twice; only its first address is kept.
        bool seen = false;
        for (const auto& p : ports)
            seen = seen || p.index == index;
        if (!seen)
            ports.push_back({index, reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr});
    }
    // On failure getifaddrs leaves nothing to free, and the early return above yields an empty
    // list.
    freeifaddrs(list);
    return ports;
}
} // namespace

DatagramSocket::DatagramSocket() = default;

DatagramSocket::~DatagramSocket()
{
    Close();
}

bool DatagramSocket::Socket()
{
    // Opening twice is refused without recording an error, so GetLastError may still hold an older
    // code.
    if (fd_ >= 0)
        return false;
    // SOCK_CLOEXEC keeps the descriptor from passing into programs started by exec.
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        RecordError(errno);
        return false;
    }
    return true;
}

bool DatagramSocket::SetNonBlocking()
{
    if (fd_ < 0) {
        RecordError(EBADF);
        return false;
    }
    // Reads the current flags first so that adding O_NONBLOCK keeps the others.
    const int flags = ::fcntl(fd_, F_GETFL, 0);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) < 0) {
        RecordError(errno);
        return false;
    }
    return true;
}

bool DatagramSocket::Bind(unsigned port)
{
    if (fd_ < 0) {
        RecordError(EBADF);
        return false;
    }
    // Port 0 lets the system choose a free port.
    const sockaddr_in local = Destination(htonl(INADDR_ANY), port);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        RecordError(errno);
        return false;
    }
    return true;
}

// Unlike its neighbours, this returns 0 or -1 instead of a bool.
int DatagramSocket::SetBroadcast(bool enable)
{
    const int value = enable ? 1 : 0;
    if (fd_ < 0 || ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &value, sizeof value) != 0) {
        RecordError(fd_ < 0 ? EBADF : errno);
        return -1;
    }
    return 0;
}

bool DatagramSocket::SetBroadcastInterface(const std::string& name)
{
    // The name is only checked here; if the interface later goes away, broadcasts fall back to the
    // single send by route.
    if (!name.empty() && BroadcastPorts(name).empty())
        return false;
    broadcastInterface_ = name;
    return true;
}

int DatagramSocket::SendTo(const void* data, int length, unsigned port, const char* host, int flags)
{
    // The length is checked before the host is resolved, and the host before the descriptor. A bad
    // host on a closed socket therefore reports kSocketErrorInvalidArgument rather than EBADF.
    if (length < 0) {
        RecordError(kSocketErrorInvalidArgument);
        return -1;
    }
    if (!host)
        return SendToEveryBroadcastPort(data, length, port, flags);
    in_addr_t address = 0;
    if (!ResolveHost(host, address)) {
        RecordError(kSocketErrorInvalidArgument);
        return -1;
    }
    if (fd_ < 0) {
        RecordError(EBADF);
        return -1;
    }
    return SendDatagram(fd_, data, length, Destination(address, port), flags);
}

int DatagramSocket::SendToAddress(const void* data, int length, unsigned port, const std::uint8_t address[4], int flags)
{
    if (length < 0) {
        RecordError(kSocketErrorInvalidArgument);
        return -1;
    }
    if (fd_ < 0) {
        RecordError(EBADF);
        return -1;
    }
    // Packs the octets first octet highest, then converts to network order: {192, 168, 1, 20}
    // gives 0xC0A80114 before htonl.
    const std::uint32_t host = (std::uint32_t{address[0]} << 24) | (std::uint32_t{address[1]} << 16) |
                               (std::uint32_t{address[2]} << 8) | address[3];
    return SendDatagram(fd_, data, length, Destination(htonl(host), port), flags);
}

// The limited broadcast leaves only by the route that covers it, normally the
// default route; a device on another port would never hear it. So it goes out
// of each port in turn, the port named in the packet information.
int DatagramSocket::SendToEveryBroadcastPort(const void* data, int length, unsigned port, int flags)
{
    if (fd_ < 0) {
        RecordError(EBADF);
        return -1;
    }
    sockaddr_in to = Destination(htonl(INADDR_BROADCAST), port);
    const std::vector<BroadcastPort> ports = BroadcastPorts(broadcastInterface_);
    // With no matching interface there is nothing to pin, so one datagram goes out wherever the
    // routing table sends it.
    if (ports.empty())
        return SendDatagram(fd_, data, length, to, flags);
    int result = -1;
    for (const BroadcastPort& p : ports) {
        iovec payload{const_cast<void*>(data), static_cast<std::size_t>(length)};
        // The control buffer is rebuilt for every port so each message carries only that port's
        // packet information.
        alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
        msghdr message{};
        message.msg_name = &to;
        message.msg_namelen = sizeof to;
        message.msg_iov = &payload;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = IPPROTO_IP;
        header->cmsg_type = IP_PKTINFO;
        header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        // ipi_ifindex chooses the outgoing interface and ipi_spec_dst the source address placed in
        // the packet.
        info.ipi_ifindex = static_cast<int>(p.index);
        info.ipi_spec_dst = p.address;
        std::memcpy(CMSG_DATA(header), &info, sizeof info);
        const ssize_t sent = ::sendmsg(fd_, &message, flags | MSG_NOSIGNAL);
        if (sent >= 0)
            result = static_cast<int>(sent);
        else
            RecordError(errno);
    }
    // Holds the byte count of the last send that worked, or -1 only when every port failed. A
    // failure on one port still records its error even when the result is positive.
    return result;
}

// `senderAddress` is written on every success and must point at four bytes; `senderPort` may be
// null.
int DatagramSocket::ReceiveFrom(void* buffer, int capacity, std::uint8_t senderAddress[4], std::uint16_t* senderPort)
{
    if (fd_ < 0) {
        RecordError(EBADF);
        return -1;
    }
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    // MSG_TRUNC makes the kernel report a datagram's full length, so one that
    // did not fit is told apart from one that did.
    const ssize_t n = ::recvfrom(fd_, buffer, static_cast<std::size_t>(capacity > 0 ? capacity : 0),
                                 MSG_DONTWAIT | MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0) {
        RecordError(errno);
        return -1;
    }
    // Example: with capacity 512 and a 600-byte datagram, n is 600. The call returns -1 and the
    // datagram is already gone from the queue.
    if (n > capacity) {
        RecordError(kSocketErrorMessageTooLong);
        return -1;
    }
    const std::uint32_t address = ntohl(from.sin_addr.s_addr);
    senderAddress[0] = static_cast<std::uint8_t>(address >> 24);
    senderAddress[1] = static_cast<std::uint8_t>(address >> 16);
    senderAddress[2] = static_cast<std::uint8_t>(address >> 8);
    senderAddress[3] = static_cast<std::uint8_t>(address);
    if (senderPort)
        *senderPort = ntohs(from.sin_port);
    return static_cast<int>(n);
}

bool DatagramSocket::HasPendingData() const
{
    return WaitReadable(0);
}

bool DatagramSocket::WaitReadable(int timeoutMs) const
{
    if (fd_ < 0)
        return false;
    pollfd p{fd_, POLLIN, 0};
    // A negative timeout lets poll wait until a datagram arrives. A closed socket answers false at
    // once.
    return ::poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLIN);
}

void DatagramSocket::ShutDownSending()
{
    // After this, sends fail with EPIPE, which MSG_NOSIGNAL keeps from becoming a signal.
    if (fd_ >= 0)
        ::shutdown(fd_, SHUT_WR);
}

void DatagramSocket::Close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        // Resetting the descriptor makes a second Close harmless, which the destructor relies on.
        fd_ = -1;
    }
}

int DatagramSocket::GetLastError()
{
    return t_lastError;
}

std::string DatagramSocket::ErrorText(int code)
{
    // This layer's own codes get fixed words; every other code is treated as an errno value.
    switch (code) {
    case kSocketErrorInvalidArgument: return "invalid argument";
    case kSocketErrorMessageTooLong: return "message too long";
    default: return std::strerror(code);
    }
}

bool DatagramSocket::IsAddressInUse(int code)
{
    // For example, the code left by a Bind whose port another socket already holds.
    return code == EADDRINUSE;
}

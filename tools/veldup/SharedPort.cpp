/*
 * Every sender and the search share one datagram socket. Open binds it with broadcast allowed, and
 * Start runs ReceiveLoop on a thread of its own. Sends go straight to the socket from the calling
 * thread. ReceiveLoop turns each sender's octets into an Ipv4 and looks it up in the routes table,
 * which Register, Unregister and SetListener change under the same lock. The destructor stops and
 * joins the receiver.
 */
#include "SharedPort.h"

#include "Interrupts.h"

#include "Protocol.h"
#include "ReceiveRing.h"

namespace {
// How long the receiver waits before it looks whether it should stop; a
// datagram ends the wait at once.
constexpr int kReceiveWaitMs = 50;
} // namespace

Ipv4 ToIpv4(const std::uint8_t octets[4])
{
    return (Ipv4{octets[0]} << 24) | (Ipv4{octets[1]} << 16) | (Ipv4{octets[2]} << 8) | octets[3];
}

std::string Ipv4Text(Ipv4 address)
{
    // The top octet needs no mask, since shifting a 32-bit unsigned value right by 24 leaves only
    // 8 bits.
    return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 0xFF) + '.' +
           std::to_string((address >> 8) & 0xFF) + '.' + std::to_string(address & 0xFF);
}

SharedPort::~SharedPort()
{
    Stop();
}

bool SharedPort::SetBroadcastInterface(const std::string& name)
{
    return socket_.SetBroadcastInterface(name);
}

bool SharedPort::Open(int& error)
{
    if (!socket_.Socket() || !socket_.Bind(kLocalPort) || socket_.SetBroadcast(true) != 0) {
        // The error is read before Close, which could otherwise change it; a failed Open leaves no
        // half-set-up socket.
        error = DatagramSocket::GetLastError();
        socket_.Close();
        return false;
    }
    error = 0;
    return true;
}

void SharedPort::Start()
{
    // A second Start while the thread runs does nothing; clearing stopping_ lets a Start after
    // Stop run again.
    if (receiver_.joinable())
        return;
    stopping_ = false;
    receiver_ = StartQuietThread([this] { ReceiveLoop(); });
}

void SharedPort::Stop()
{
    // The receiver sees the flag within one 50 ms wait, or after the datagram in hand.
    stopping_ = true;
    if (receiver_.joinable())
        receiver_.join();
}

void SharedPort::Broadcast(const std::uint8_t* data, int size)
{
    socket_.SendTo(data, size, kDevicePort);
}

void SharedPort::SendTo(Ipv4 address, const std::uint8_t* data, int size)
{
    const std::uint8_t octets[4] = {static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
                                    static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
    socket_.SendToAddress(data, size, kDevicePort, octets);
}

void SharedPort::SetListener(DatagramSink* listener)
{
    std::lock_guard guard(routesLock_);
    listener_ = listener;
}

bool SharedPort::Register(Ipv4 address, DatagramSink* session)
{
    std::lock_guard guard(routesLock_);
    // emplace keeps an existing entry and reports false, so the first session keeps the address.
    return sessions_.emplace(address, session).second;
}

void SharedPort::Unregister(Ipv4 address)
{
    std::lock_guard guard(routesLock_);
    sessions_.erase(address);
}

void SharedPort::ReceiveLoop()
{
    std::uint8_t datagram[kMaxDatagramSize];
    std::uint8_t sender[4];
    while (!stopping_) {
        if (!socket_.WaitReadable(kReceiveWaitMs))
            continue;
        // Everything that waits, then back to the wait.
        while (!stopping_) {
            const int size = socket_.ReceiveFrom(datagram, kMaxDatagramSize, sender);
            if (size < 0) {
                // A datagram too long to keep was taken off whole; others may follow.
                if (DatagramSocket::GetLastError() == kSocketErrorMessageTooLong)
                    continue;
                // Any other error goes back to the outer wait.
                break;
            }
            if (size == 0)
                continue;
            const Ipv4 from = ToIpv4(sender);
            // The lock is held through Deliver, so a sink's Deliver must not call Register,
            // Unregister or SetListener: std::mutex is not recursive and would deadlock.
            std::lock_guard guard(routesLock_);
            const auto session = sessions_.find(from);
            if (session != sessions_.end())
                session->second->Deliver(from, datagram, size);
            else if (listener_)
                listener_->Deliver(from, datagram, size);
        }
    }
}

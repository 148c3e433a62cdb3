#pragma once
// The one UDP socket of a run, on local port 3001, where every device
// answers. A receiver thread takes each datagram off it and hands it on by
// its sender's IPv4 address: to the session registered for that address, or
// else to the listener (the search), or nowhere.

#include "DatagramSocket.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

// An IPv4 address as one number, first octet in the top byte.
using Ipv4 = std::uint32_t;

Ipv4 ToIpv4(const std::uint8_t octets[4]);
std::string Ipv4Text(Ipv4 address);

// Whoever takes datagrams. Called on the receiver thread.
class DatagramSink {
public:
    virtual void Deliver(Ipv4 sender, const std::uint8_t* data, int size) = 0;

protected:
    ~DatagramSink() = default;
};

class SharedPort {
public:
    SharedPort() = default;
    ~SharedPort();
    SharedPort(const SharedPort&) = delete;
    SharedPort& operator=(const SharedPort&) = delete;

    // Limits the search's broadcasts to one network port; false when no port
    // of that name can broadcast. Before Open.
    bool SetBroadcastInterface(const std::string& name);
    // Binds local port 3001 with broadcast allowed; false with the socket
    // error in `error`.
    bool Open(int& error);
    // Starts and stops the receiver thread.
    void Start();
    void Stop();

    // Sending is safe from any thread: one sendto per datagram.
    void Broadcast(const std::uint8_t* data, int size);
    void SendTo(Ipv4 address, const std::uint8_t* data, int size);

    // Datagrams from senders no session is registered for; null for none.
    void SetListener(DatagramSink* listener);
    // Datagrams from `address` go to `session` until it is unregistered.
    // False when another session already has the address.
    bool Register(Ipv4 address, DatagramSink* session);
    void Unregister(Ipv4 address);

private:
    void ReceiveLoop();

    DatagramSocket socket_;
    std::thread receiver_;
    std::atomic<bool> stopping_{false};
    // Held while a datagram is handed on, so a sink is never called after it
    // left the table.
    std::mutex routesLock_;
    std::unordered_map<Ipv4, DatagramSink*> sessions_;
    DatagramSink* listener_ = nullptr;
};

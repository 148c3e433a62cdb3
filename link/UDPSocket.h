#pragma once
// The network endpoint: one UDP socket that may broadcast, and a receive ring
// that holds the bytes of accepted datagrams in arrival order as one stream.

#include "DeviceEndpoint.h"

#include "AsyncSocket.h"
#include "ReceiveRing.h"

#include <cstdint>
#include <mutex>

class CUDPSocket : public CAsyncSocket, public DeviceEndpoint {
public:
    CUDPSocket();
    ~CUDPSocket() override;

    // Accept datagrams only from this IPv4 address (first octet first); a
    // first octet of 0 accepts every sender. Set before Create.
    std::uint8_t SourceFilter[4] = {0, 0, 0, 0};

    // Creates, registers and binds the socket on `localPort` of every local
    // address, then enables broadcast: 0 when that worked, -1 when not.
    int Create(unsigned localPort);
    bool CreationSucceeded() const { return m_created; }
    // Why the last Create failed, as GetLastError numbers it; 0 after success.
    int CreationError() const { return m_creationError; }

    // Moves every waiting datagram into the ring.
    void OnReceive(int errorCode) override;

    // Takes up to `count` bytes off the ring; after a short read a 0 byte
    // follows the copied ones. An empty ring first takes in what waits.
    int Read(std::uint8_t* destination, int count) override;
    int Available() override;
    // Empties the ring; datagrams still waiting at the socket stay there.
    void FlushReceive() override;
    void SendToDevice(const char* address, const std::uint8_t* data, int size) override;

private:
    bool IsRingEmpty();
    bool Accepts(const std::uint8_t sender[4]) const;

    ReceiveRing m_ring;
    bool m_created = false;
    int m_creationError = 0;
    std::mutex m_lock;
};

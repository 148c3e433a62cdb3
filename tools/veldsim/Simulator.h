#pragma once
// Many simulated devices behind one poll loop: their sockets, their state
// machines, their faults and the timers of their delays.

#include "Common.h"
#include "Faults.h"
#include "Log.h"
#include "Options.h"
#include "Protocol.h"

#include <poll.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <queue>
#include <string>
#include <unordered_map>
#include <vector>

namespace veldsim {

class Simulator {
public:
    // loopbackOnly: every address is in 127/8 and each is bound on its own;
    // otherwise one socket on 0.0.0.0:3000 serves every device.
    Simulator(Options options, Log& log, bool loopbackOnly);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Sets up, writes the ready file and serves until SIGTERM or SIGINT
    // arrives on signalFd. Returns the exit status.
    int Run(int signalFd);

private:
    using Clock = std::chrono::steady_clock;
    using Bytes = std::vector<std::uint8_t>;

    using Mode = DeviceMode;
    // A block as it is kept and written to --image-dir: number, then data.
    using ImageBlock = std::array<std::uint8_t, kBlockNumberSize + kBlockDataSize>;

    struct Device {
        DeviceConfig config;
        std::string name;
        Mode mode = Mode::Application;
        Version version;
        // Blocks in the order each number first arrived; a block written
        // again replaces its data in place, as flash at its address would.
        std::vector<ImageBlock> image;
        std::unordered_map<std::uint16_t, std::size_t> imageSlot;
        std::array<long long, kKindCount> counts{};
        std::unordered_map<std::uint16_t, long long> blockCounts; // JTW tries per block number
        long long total = 0;
        bool cut = false;
        bool cutOver = false; // restored once; never cut again
    };

    // One request as the faults see it.
    struct Request {
        Kind kind{};
        std::optional<std::uint16_t> block; // JTW only
    };

    struct Peer {
        Ipv4 address = 0;
        std::uint16_t port = 0;
    };

    // Datagrams of one reply, as they go out.
    struct Batch {
        std::size_t device = 0;
        Kind kind{};
        Peer to;
        std::vector<Bytes> parts;
        std::string replyText;
        std::optional<std::uint16_t> block;
        std::vector<Ipv4> foreignSources;
        int copies = 1;
        const char* copy = nullptr;
    };

    struct Timer {
        Clock::time_point due;
        std::uint64_t order = 0;
        std::function<void()> action;
        bool operator>(const Timer& other) const { return due != other.due ? due > other.due : order > other.order; }
    };

    bool AssignAddresses();
    bool OpenSockets();
    bool CheckAddressesAreLocal();
    bool WriteReadyFile();

    void Drain(int socket, std::size_t loopbackDevice);
    void Dispatch(Ipv4 destination, Peer from, const std::uint8_t* data, std::size_t size, std::size_t loopbackDevice);
    void HandleRequest(std::size_t index, Kind kind, const std::uint8_t* data, Peer from);
    void Deliver(std::size_t index, const Request& request, Bytes reply, Peer to);
    void SendBatch(const Batch& batch);
    bool SendDatagram(Ipv4 source, Peer to, const Bytes& datagram);

    std::vector<const FaultRule*> Firing(FaultType type, std::size_t index, const Request& request);
    void SetMode(Device& device, Mode mode);
    void StoreBlock(Device& device, std::uint16_t number, const std::uint8_t* numberAndData);
    void ClearImage(Device& device);
    void WriteImage(Device& device);
    void CutIfDue(Device& device);
    void RestoreLinks();

    void Schedule(int ms, std::function<void()> action);
    void RunDueTimers();

    Options options_;
    Log& log_;
    bool loopbackOnly_;
    std::vector<Device> devices_;
    std::unordered_map<Ipv4, std::size_t> byAddress_;
    std::vector<Ipv4> foreignAddresses_;
    std::unordered_map<Ipv4, int> loopbackSockets_; // by bound address
    int wildcardSocket_ = -1;
    std::vector<pollfd> pollFds_;
    std::vector<std::size_t> pollDevices_; // loopback device of each socket slot
    std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> timers_;
    std::uint64_t timerOrder_ = 0;
    Bytes receiveBuffer_;
};

} // namespace veldsim

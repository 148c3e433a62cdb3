#pragma once
// A device played in memory behind the DeviceEndpoint seam, on a FakeClock:
// it answers each request as a real one would unless a scripted fault says
// otherwise, and keeps what it heard and when. The exchange rules run against
// it in milliseconds, with no socket and no namespace.

#include "DeviceEndpoint.h"
#include "DeviceInfoRecord.h"
#include "FakeClock.h"

#include <climits>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

class ScriptedDevice : public DeviceEndpoint {
public:
    using Bytes = std::vector<std::uint8_t>;

    enum class Act {
        DropRequest,         // lost on the way: no effect, no reply
        DropReply,           // acted on; the reply is lost
        Late,                // the reply arrives `ms` later
        WrongMagic,          // the reply's first letter is 'X'
        WrongMagicTwice,     // two such replies at once
        CorruptEcho,         // (JTW) byte `byte` of the echo inverted
        BareAck,             // (JTW) a bare 3-byte "JTA", not the echo
        LateCopy,            // the reply, and a copy of it `ms` later
        StayInApplication,   // (JTL) answered, but no boot loader
        RestartInBootLoader, // (JTX) answered, but back in the boot loader
    };

    // Applies to the `first`-th to `last`-th request of `kind` ("JTL", "JTD",
    // "JTW", "JTX"); for "JTW" with `block`, to the tries of that block only.
    struct Fault {
        std::string kind;
        Act act = Act::DropRequest;
        int first = 1;
        int last = INT_MAX;
        std::optional<std::uint16_t> block{};
        std::uint32_t ms = 0;
        int byte = 5;
    };

    // What the device heard: "JTL", "JTD", "JTW:0003"..., with the clock's ms.
    struct Request {
        std::string text;
        std::uint32_t atMs = 0;
    };

    ScriptedDevice(FakeClock& clock, const DeviceInfoRecord& identity, std::uint8_t newMajor, std::uint8_t newMinor);

    void Add(const Fault& fault) { faults_.push_back(fault); }
    // The link goes dead from the `index`-th request on (1-based, all kinds).
    void SilentFrom(int index) { silentFrom_ = index; }
    // Bytes already in the stream before anything is sent.
    void Inject(const Bytes& bytes) { stream_.insert(stream_.end(), bytes.begin(), bytes.end()); }

    const std::vector<Request>& Requests() const { return requests_; }
    std::vector<std::string> RequestTexts() const;
    // Tries of the last request heard, counted back while it repeats.
    int TriesOfLast() const;
    int Flushes() const { return flushes_; }
    bool InBootLoader() const { return bootLoader_; }
    // Blocks kept, in the order their numbers first came: 2-byte number then
    // 64 data bytes each.
    const Bytes& Image() const { return image_; }
    // Every address a request was sent to, once each.
    const std::vector<std::string>& Addresses() const { return addresses_; }

    void SendToDevice(const char* address, const std::uint8_t* data, int size) override;
    int Available() override;
    int Read(std::uint8_t* destination, int count) override;
    void FlushReceive() override;

private:
    struct Delivery {
        std::uint32_t atMs;
        Bytes bytes;
    };

    const Fault* Firing(const std::string& kind, std::optional<std::uint16_t> block);
    Bytes Answer(const std::string& kind, const std::uint8_t* data, const Fault* fault);
    void Deliver(Bytes reply, const Fault* fault);
    void TakeDue();

    FakeClock& clock_;
    DeviceInfoRecord identity_;
    std::uint8_t newMajor_;
    std::uint8_t newMinor_;
    bool bootLoader_;
    std::vector<Fault> faults_;
    int silentFrom_ = INT_MAX;
    std::vector<Request> requests_;
    std::vector<Delivery> pending_;
    std::deque<std::uint8_t> stream_;
    Bytes image_;
    std::vector<std::string> addresses_;
    int flushes_ = 0;
};

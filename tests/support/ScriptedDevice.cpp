/*
 * Plays a device in memory on a FakeClock. SendToDevice records each request with its clock time.
 * Unless the link has gone silent or a fault drops the request, it asks Answer for the reply a
 * real device would give and passes it to Deliver, which queues it with a due time, possibly bent
 * by a fault. Available, Read and FlushReceive all call TakeDue first, which moves replies due by
 * the clock's current time into the byte stream. JTL and JTX switch boot-loader state, and JTW
 * blocks build the image only while in the boot loader.
 */
#include "ScriptedDevice.h"

#include "Protocol.h"
#include "RequestLog.h"

#include <algorithm>
#include <cstring>

ScriptedDevice::ScriptedDevice(FakeClock& clock, const DeviceInfoRecord& identity, std::uint8_t newMajor,
                               std::uint8_t newMinor)
    : clock_(clock), identity_(identity), newMajor_(newMajor), newMinor_(newMinor),
      bootLoader_(IsInBootLoader(identity))
{
}

std::vector<std::string> ScriptedDevice::RequestTexts() const
{
    std::vector<std::string> texts;
    for (const auto& r : requests_)
        texts.push_back(r.text);
    return texts;
}

// Counts back from the newest request while the text stays the same: "JTW:0001", "JTW:0002",
// "JTW:0002" gives 2. With no requests the loop never reads back() and the result is 0.
int ScriptedDevice::TriesOfLast() const
{
    int tries = 0;
    for (auto r = requests_.rbegin(); r != requests_.rend() && r->text == requests_.back().text; ++r)
        ++tries;
    return tries;
}

// Returns the first matching fault in the order they were added. A fault with a block counts only
// requests whose text equals the current one, so it counts tries of that block. A fault without a
// block counts every request starting with `kind`. For example, {JTW, first 2, last 3} fires on
// the second and third JTW of any block.
const ScriptedDevice::Fault* ScriptedDevice::Firing(const std::string& kind, std::optional<std::uint16_t> block)
{
    for (const Fault& f : faults_) {
        if (f.kind != kind || (f.block && f.block != block))
            continue;
        // Counts this request too: it is already among those heard.
        const auto n = std::count_if(requests_.begin(), requests_.end(), [&](const Request& r) {
            return f.block ? r.text == requests_.back().text : r.text.compare(0, kind.size(), kind) == 0;
        });
        if (n >= f.first && n <= f.last)
            return &f;
    }
    return nullptr;
}

void ScriptedDevice::SendToDevice(const char* address, const std::uint8_t* data, int size)
{
    // The address is recorded even when the request is too short to be answered.
    if (std::find(addresses_.begin(), addresses_.end(), address) == addresses_.end())
        addresses_.emplace_back(address);
    if (size < kMagicSize)
        return;
    const std::string kind(reinterpret_cast<const char*>(data), kMagicSize);
    std::optional<std::uint16_t> block;
    std::string text = kind;
    if (kind == "JTW" && size == kWriteBlockSize) {
        // The block number is big-endian in the two bytes after the magic: 0x00 0x03 gives 3 and
        // the text "JTW:0003". A JTW of any other size keeps the text "JTW" and has no block.
        block = static_cast<std::uint16_t>(data[kMagicSize] << 8 | data[kMagicSize + 1]);
        text = BlockRequest(*block);
    }
    requests_.push_back({text, clock_.now});
    // The request is still logged, but from the `silentFrom_`-th one on (1-based) nothing answers:
    // SilentFrom(3) silences the third request and every later one.
    if (static_cast<int>(requests_.size()) >= silentFrom_)
        return;
    const Fault* fault = Firing(kind, block);
    // Returns before Answer, so a dropped request changes no device state.
    if (fault && fault->act == Act::DropRequest)
        return;
    Bytes reply = Answer(kind, data, fault);
    if (!reply.empty())
        Deliver(std::move(reply), fault);
}

ScriptedDevice::Bytes ScriptedDevice::Answer(const std::string& kind, const std::uint8_t* data, const Fault* fault)
{
    const auto is = [fault](Act act) { return fault && fault->act == act; };
    if (kind == "JTD") {
        DeviceInfoRecord record = identity_;
        if (bootLoader_)
            record.bytes[kRecordVersionMajor] = record.bytes[kRecordVersionMinor] = 0;
        return Bytes(record.bytes, record.bytes + kDeviceInfoSize);
    }
    if (kind == "JTL") {
        // Entering the boot loader clears the image, so a new JTL starts a fresh write.
        if (!is(Act::StayInApplication)) {
            bootLoader_ = true;
            image_.clear();
        }
        return Bytes(kAckMagic.begin(), kAckMagic.end());
    }
    if (!bootLoader_)
        return {}; // blocks and the reboot mean nothing to a running application
    if (kind == "JTW") {
        // Flash written at the block's address: a block sent again replaces
        // its data where it stands.
        constexpr std::size_t kEntry = kWriteBlockSize - kMagicSize;
        std::size_t at = 0;
        // Scans the image one entry at a time, comparing stored block numbers. A number already
        // present is overwritten in place; a new one is appended at the end.
        while (at < image_.size() && !std::equal(data + kMagicSize, data + kMagicSize + kBlockNumberSize,
                                                 image_.begin() + static_cast<std::ptrdiff_t>(at)))
            at += kEntry;
        if (at == image_.size())
            image_.resize(at + kEntry);
        std::copy(data + kMagicSize, data + kWriteBlockSize, image_.begin() + static_cast<std::ptrdiff_t>(at));
        if (is(Act::BareAck))
            return Bytes(kAckMagic.begin(), kAckMagic.end());
        Bytes echo(kAckMagic.begin(), kAckMagic.end());
        echo.insert(echo.end(), data + kMagicSize, data + kWriteBlockSize);
        if (is(Act::CorruptEcho))
            echo[static_cast<std::size_t>(fault->byte)] ^= 0xFF;
        return echo;
    }
    if (kind == "JTX") {
        // Leaving the boot loader adopts the new version numbers in the identity record. JTD
        // reports this record afterwards.
        if (!is(Act::RestartInBootLoader)) {
            bootLoader_ = false;
            identity_.bytes[kRecordVersionMajor] = newMajor_;
            identity_.bytes[kRecordVersionMinor] = newMinor_;
        }
        return Bytes(kAckMagic.begin(), kAckMagic.end());
    }
    // An unknown kind gets no reply.
    return {};
}

void ScriptedDevice::Deliver(Bytes reply, const Fault* fault)
{
    const std::uint32_t now = clock_.now;
    // Due times are relative to the clock's time when the request was sent; with no fault the
    // reply is due at once.
    if (!fault) {
        pending_.push_back({now, std::move(reply)});
        return;
    }
    switch (fault->act) {
    case Act::DropReply: return;
    case Act::Late: pending_.push_back({now + fault->ms, std::move(reply)}); return;
    case Act::WrongMagic:
    case Act::WrongMagicTwice:
        // The reply is never empty here, because SendToDevice calls Deliver only with a non-empty
        // reply.
        reply[0] = 'X';
        if (fault->act == Act::WrongMagicTwice)
            pending_.push_back({now, reply});
        pending_.push_back({now, std::move(reply)});
        return;
    case Act::LateCopy:
        pending_.push_back({now + fault->ms, reply});
        pending_.push_back({now, std::move(reply)});
        return;
    // Faults whose effect was already applied in Answer, such as CorruptEcho or StayInApplication,
    // are delivered normally.
    default: pending_.push_back({now, std::move(reply)}); return;
    }
}

// Replies reach the stream whole and in the order they fall due.
void ScriptedDevice::TakeDue()
{
    // The stable sort keeps replies due at the same millisecond in the order they were queued, so
    // a WrongMagicTwice pair or a reply and its copy arrive in sending order.
    std::stable_sort(pending_.begin(), pending_.end(),
                     [](const Delivery& a, const Delivery& b) { return a.atMs < b.atMs; });
    auto due = pending_.begin();
    for (; due != pending_.end() && due->atMs <= clock_.now; ++due)
        stream_.insert(stream_.end(), due->bytes.begin(), due->bytes.end());
    pending_.erase(pending_.begin(), due);
}

int ScriptedDevice::Available()
{
    TakeDue();
    return static_cast<int>(stream_.size());
}

int ScriptedDevice::Read(std::uint8_t* destination, int count)
{
    TakeDue();
    const int n = std::min(count, static_cast<int>(stream_.size()));
    std::copy_n(stream_.begin(), n, destination);
    stream_.erase(stream_.begin(), stream_.begin() + n);
    // Writes a terminating zero only when it still fits within `count`.
    if (n < count)
        destination[n] = 0;
    return n;
}

void ScriptedDevice::FlushReceive()
{
    ++flushes_;
    // Replies already due are taken in first so the flush discards them too; replies due later
    // still arrive afterwards.
    TakeDue();
    stream_.clear();
}

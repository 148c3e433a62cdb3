#pragma once
// The device's UDP messages: fixed sizes, three-letter magics, no framing.

#include <array>
#include <cstdint>

constexpr std::uint16_t kDevicePort = 3000;
constexpr std::uint16_t kLocalPort = 3001;

constexpr int kMagicSize = 3;
constexpr int kCommandSize = 3;
constexpr int kAckSize = 3;
constexpr int kBlockNumberSize = 2;
constexpr int kBlockDataSize = 64;
constexpr int kWriteBlockSize = kMagicSize + kBlockNumberSize + kBlockDataSize; // 69, also its echo
static_assert(kWriteBlockSize == 69);

using Magic = std::array<std::uint8_t, kMagicSize>;
constexpr Magic kQueryMagic{'J', 'T', 'D'};
constexpr Magic kDeviceInfoMagic{'J', 'T', 'C'};
constexpr Magic kEnterBootLoaderMagic{'J', 'T', 'L'};
constexpr Magic kAckMagic{'J', 'T', 'A'};
constexpr Magic kWriteBlockMagic{'J', 'T', 'W'};
constexpr Magic kRebootMagic{'J', 'T', 'X'};

// The three commands without a body are sent as their bare magic.
inline constexpr const Magic& kQueryCommand = kQueryMagic;
inline constexpr const Magic& kEnterBootLoaderCommand = kEnterBootLoaderMagic;
inline constexpr const Magic& kRebootCommand = kRebootMagic;

using WriteBlockPacket = std::array<std::uint8_t, kWriteBlockSize>;

// "JTW", the block number as the file gives it, then the 64 data bytes.
WriteBlockPacket BuildWriteBlock(const std::uint8_t* blockNumber, const std::uint8_t* data);

// Bytes 0 to 2 of `reply` are `magic`.
bool HasMagic(const std::uint8_t* reply, const Magic& magic);
bool IsAcknowledgement(const std::uint8_t* reply);
bool IsDeviceInfo(const std::uint8_t* reply);
// A 69-byte reply echoes the block number, then the data, of `sent`.
bool EchoMatches(const std::uint8_t* reply, const WriteBlockPacket& sent);

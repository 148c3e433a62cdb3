/*
 * Builds write-block packets and sorts replies by their first three bytes; each check reads a raw
 * buffer the caller has already filled.
 */
#include "Protocol.h"

#include <algorithm>

WriteBlockPacket BuildWriteBlock(const std::uint8_t* blockNumber, const std::uint8_t* data)
{
    WriteBlockPacket packet{};
    std::copy(kWriteBlockMagic.begin(), kWriteBlockMagic.end(), packet.begin());
    // Block number at bytes 3-4 and data at 5-68, so all 69 bytes are written.
    std::copy(blockNumber, blockNumber + kBlockNumberSize, packet.begin() + kMagicSize);
    std::copy(data, data + kBlockDataSize, packet.begin() + kMagicSize + kBlockNumberSize);
    return packet;
}

bool HasMagic(const std::uint8_t* reply, const Magic& magic)
{
    return reply[0] == magic[0] && reply[1] == magic[1] && reply[2] == magic[2];
}

bool IsAcknowledgement(const std::uint8_t* reply)
{
    return HasMagic(reply, kAckMagic);
}

bool IsDeviceInfo(const std::uint8_t* reply)
{
    return HasMagic(reply, kDeviceInfoMagic);
}

bool EchoMatches(const std::uint8_t* reply, const WriteBlockPacket& sent)
{
    // The magic must be the acknowledgement's; bytes 3 to 68 of the reply are then compared with
    // the packet's, so the reply must hold 69 bytes.
    return IsAcknowledgement(reply) && std::equal(sent.begin() + kMagicSize, sent.end(), reply + kMagicSize);
}

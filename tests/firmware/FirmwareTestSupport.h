#pragma once
// What the firmware tests share: blocks and record lines made independently
// of the loader (zlib computes the check values).

#include "FirmwareBlock.h"

#include "Sequences.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

namespace fwtest {

using Block = std::array<std::uint8_t, kFirmwareBlockSize>;

inline Block MakeBlock(std::uint16_t number, const std::uint8_t* data)
{
    Block block{};
    block[0] = static_cast<std::uint8_t>(number >> 8);
    block[1] = static_cast<std::uint8_t>(number);
    std::copy(data, data + kFirmwareBlockDataSize, block.begin() + kFirmwareBlockData);
    const auto crc =
        static_cast<std::uint32_t>(::crc32(0, block.data(), kFirmwareBlockNumberSize + kFirmwareBlockDataSize));
    for (int i = 0; i < kFirmwareBlockCheckSize; ++i)
        block[kFirmwareBlockCheck + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    return block;
}

// Data seed, seed + 1, ... so each block is told apart by its seed.
inline Block SeededBlock(std::uint16_t number, std::uint8_t seed)
{
    std::uint8_t data[kFirmwareBlockDataSize];
    for (int i = 0; i < kFirmwareBlockDataSize; ++i)
        data[i] = static_cast<std::uint8_t>(seed + i);
    return MakeBlock(number, data);
}

// The 143-character record line of a block, no line end. Not the firmware
// library's BytesToHex: the lines that test the loader are written
// independently of the code that writes them for jtftool.
inline std::string RecordLine(const Block& block)
{
    return ":" + HexText(block.data(), kFirmwareBlockNumberSize) + ":" +
           HexText(block.data() + kFirmwareBlockData, kFirmwareBlockDataSize) + ":" +
           HexText(block.data() + kFirmwareBlockCheck, kFirmwareBlockCheckSize);
}

inline Block ToArray(const FirmwareBlock& block)
{
    Block out;
    std::copy(std::begin(block.bytes), std::end(block.bytes), out.begin());
    return out;
}

} // namespace fwtest

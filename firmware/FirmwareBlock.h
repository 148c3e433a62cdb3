#pragma once
// One decoded record line of a firmware file: block number, data, check value.

#include <cstdint>
#include <memory>
#include <vector>

constexpr int kFirmwareBlockNumberSize = 2;
constexpr int kFirmwareBlockDataSize = 64;
constexpr int kFirmwareBlockCheckSize = 4;
constexpr int kFirmwareBlockSize = kFirmwareBlockNumberSize + kFirmwareBlockDataSize + kFirmwareBlockCheckSize;

// Offsets of the three fields.
constexpr int kFirmwareBlockNumber = 0;
constexpr int kFirmwareBlockData = kFirmwareBlockNumberSize;
constexpr int kFirmwareBlockCheck = kFirmwareBlockNumberSize + kFirmwareBlockDataSize;

struct FirmwareBlock {
    std::uint8_t bytes[kFirmwareBlockSize];
};
static_assert(sizeof(FirmwareBlock) == 70);

// The decoded file, in file order; the list owns its blocks.
using BlockList = std::vector<std::unique_ptr<FirmwareBlock>>;

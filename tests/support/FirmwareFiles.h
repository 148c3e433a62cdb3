#pragma once
// Firmware for tests: files written with the firmware library's own record
// writer, block lists as the loader would fill them, and the image a device
// must end up with (per block its 2-byte number and 64 data bytes).

#include "FirmwareBlock.h"
#include "TestFiles.h"

#include <cstdint>
#include <string>
#include <vector>

// `size` bytes drawn from `seed`: the same seed, the same bytes.
std::vector<std::uint8_t> SeededBytes(std::size_t size, std::uint32_t seed);

// Blocks 0 to count - 1, data drawn from `seed`; no check values.
BlockList SeededBlocks(int count, std::uint32_t seed);
// Number and data of every block, in order.
std::vector<std::uint8_t> ImageOf(const BlockList& blocks);

struct FirmwareFile {
    std::string path;
    int blocks = 0;
    std::vector<std::uint8_t> image;
};

class FirmwareFolder : public TempFolder {
public:
    FirmwareFolder() : TempFolder("vz-firmware") {}

    // A title line, then `blocks` blocks numbered from `firstNumber` with
    // data drawn from `seed`, CR LF after each line.
    FirmwareFile Make(const std::string& name, int blocks, std::uint32_t seed, unsigned firstNumber = 0) const;
};

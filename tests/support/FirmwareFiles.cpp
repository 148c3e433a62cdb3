/*
 * Builds reproducible firmware test data from a Mersenne Twister seed. SeededBlocks fills block
 * structures directly, while FirmwareFolder::Make writes record lines with the library's writer
 * and, alongside them, the image a device should end up holding. Both take block i's data from
 * bytes i * kFirmwareBlockDataSize onward of the same SeededBytes stream, so the same count and
 * seed give the same data.
 */
#include "FirmwareFiles.h"

#include "RecordWriter.h"

#include <algorithm>
#include <random>

std::vector<std::uint8_t> SeededBytes(std::size_t size, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    return bytes;
}

BlockList SeededBlocks(int count, std::uint32_t seed)
{
    const auto data = SeededBytes(static_cast<std::size_t>(count) * kFirmwareBlockDataSize, seed);
    BlockList blocks;
    for (int i = 0; i < count; ++i) {
        auto block = std::make_unique<FirmwareBlock>();
        // The block number is stored big-endian in two bytes, so numbers above 65535 wrap.
        block->bytes[kFirmwareBlockNumber] = static_cast<std::uint8_t>(i >> 8);
        block->bytes[kFirmwareBlockNumber + 1] = static_cast<std::uint8_t>(i);
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(i) * kFirmwareBlockDataSize, kFirmwareBlockDataSize,
                    block->bytes + kFirmwareBlockData);
        blocks.push_back(std::move(block));
    }
    return blocks;
}

std::vector<std::uint8_t> ImageOf(const BlockList& blocks)
{
    std::vector<std::uint8_t> image;
    for (const auto& b : blocks)
        image.insert(image.end(), b->bytes + kFirmwareBlockNumber, b->bytes + kFirmwareBlockCheck);
    return image;
}

FirmwareFile FirmwareFolder::Make(const std::string& name, int blocks, std::uint32_t seed, unsigned firstNumber) const
{
    const auto data = SeededBytes(static_cast<std::size_t>(blocks) * kFirmwareBlockDataSize, seed);
    FirmwareFile file;
    file.blocks = blocks;
    std::string text = "VELD test firmware " + name + "\r\n";
    for (int i = 0; i < blocks; ++i) {
        // Numbers wrap at 65536: with firstNumber 65535 the blocks are 65535, 0, 1, and so on, and
        // the image records the same wrapped numbers as the file.
        const auto number = static_cast<std::uint16_t>(firstNumber + static_cast<unsigned>(i));
        const std::uint8_t* blockData = data.data() + static_cast<std::ptrdiff_t>(i) * kFirmwareBlockDataSize;
        AppendRecordLine(text, number, blockData);
        text += "\r\n";
        file.image.push_back(static_cast<std::uint8_t>(number >> 8));
        file.image.push_back(static_cast<std::uint8_t>(number));
        file.image.insert(file.image.end(), blockData, blockData + kFirmwareBlockDataSize);
    }
    file.path = Write(name + ".jtf", text);
    return file;
}

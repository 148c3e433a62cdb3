#pragma once
// What the firmware tests share: blocks and record lines made independently
// of the loader (zlib computes the check values), and a temp folder.

#include "FirmwareBlock.h"

#include <zlib.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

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

// Not the firmware library's BytesToHex: the lines that test the loader are
// written independently of the code that writes them for jtftool.
inline std::string Hex(const std::uint8_t* bytes, std::size_t count)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

// The 143-character record line of a block, no line end.
inline std::string RecordLine(const Block& block)
{
    return ":" + Hex(block.data(), kFirmwareBlockNumberSize) + ":" +
           Hex(block.data() + kFirmwareBlockData, kFirmwareBlockDataSize) + ":" +
           Hex(block.data() + kFirmwareBlockCheck, kFirmwareBlockCheckSize);
}

inline Block ToArray(const FirmwareBlock& block)
{
    Block out;
    std::copy(std::begin(block.bytes), std::end(block.bytes), out.begin());
    return out;
}

class TempDir {
public:
    TempDir() : m_path(UniquePath())
    {
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }

    std::string Write(const std::string& name, const std::string& content) const
    {
        const auto file = m_path / name;
        std::ofstream out(file, std::ios::binary);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        return file.string();
    }

private:
    static std::filesystem::path UniquePath()
    {
        static std::atomic<int> counter{0};
        return std::filesystem::temp_directory_path() /
               ("vz-firmware-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    }

    std::filesystem::path m_path;
};

} // namespace fwtest

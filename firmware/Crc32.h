#pragma once
// CRC-32 (the reflected 0xEDB88320 one zlib and Ethernet use), as the device
// checks every block of a firmware file.

#include <cstddef>
#include <cstdint>

// Feeds `length` bytes at `data` into a running CRC and returns the new one.
// Start with 0; calls chain, so Crc32Update(Crc32Update(0, a, n), b, m) is the
// CRC of a then b. `length` is unsigned (std::size_t) because it counts bytes
// in memory; null `data` returns `crc` unchanged whatever `length` says.
std::uint32_t Crc32Update(std::uint32_t crc, const std::uint8_t* data, std::size_t length);

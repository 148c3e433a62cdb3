/*
 * Builds one record line by laying out number, data and check value in a block buffer, then
 * hex-encoding each field after a colon in the order the loader parses.
 */
#include "RecordWriter.h"

#include "Crc32.h"
#include "FirmwareBlock.h"
#include "HexDigits.h"

#include <cstring>

void AppendRecordLine(std::string& out, std::uint16_t blockNumber, const std::uint8_t* data)
{
    std::uint8_t block[kFirmwareBlockSize];
    // Number goes high byte first: 0x1234 becomes bytes 0x12, 0x34 and text "1234".
    block[kFirmwareBlockNumber] = static_cast<std::uint8_t>(blockNumber >> 8);
    block[kFirmwareBlockNumber + 1] = static_cast<std::uint8_t>(blockNumber);
    std::memcpy(block + kFirmwareBlockData, data, kFirmwareBlockDataSize);
    // The CRC starts from 0 and covers only number and data, then is stored most significant byte
    // first.
    const std::uint32_t crc = Crc32Update(0, block, kFirmwareBlockNumberSize + kFirmwareBlockDataSize);
    for (int b = 0; b < kFirmwareBlockCheckSize; ++b)
        block[kFirmwareBlockCheck + b] = static_cast<std::uint8_t>(crc >> (8 * (kFirmwareBlockCheckSize - 1 - b)));

    out += ':';
    AppendHex(out, block + kFirmwareBlockNumber, kFirmwareBlockNumberSize);
    out += ':';
    AppendHex(out, block + kFirmwareBlockData, kFirmwareBlockDataSize);
    out += ':';
    AppendHex(out, block + kFirmwareBlockCheck, kFirmwareBlockCheckSize);
}

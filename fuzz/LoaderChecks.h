/*
 * Checks, for any input, that an outcome's fields fit its error and the block list; line ends are
 * counted by the loader's rule so reported line numbers can be bounded.
 */
#pragma once
// What the firmware loader promises for any input, checked by both loader
// fuzz targets.

#include "Crc32.h"
#include "FirmwareLoader.h"
#include "FuzzCheck.h"
#include "HexDigits.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// No crash, and an outcome that agrees with the block list.
inline void CheckLoadOutcome(const std::uint8_t* data, std::size_t size, const LoadOutcome& outcome,
                             const BlockList& blocks)
{
    Expect(outcome.reason != nullptr);
    long long lineEnds = 0;
    // Counts each LF and each CR not followed by LF, so CR LF counts once; N line ends allow at
    // most N + 1 lines.
    for (std::size_t i = 0; i < size; ++i)
        lineEnds += data[i] == 0x0A || (data[i] == 0x0D && (i + 1 == size || data[i + 1] != 0x0A));

    switch (outcome.error) {
    case LoadError::None:
        Expect(!blocks.empty() && *outcome.reason == '\0' && outcome.line == 0);
        // Each block needs its own record line of at least kRecordLineLength characters, which
        // bounds the count.
        Expect(blocks.size() <= size / kRecordLineLength);
        for (const auto& block : blocks) {
            // Each kept block's check bytes must equal the CRC of its number and data, most
            // significant first.
            const std::uint32_t crc = Crc32Update(0, block->bytes, kFirmwareBlockNumberSize + kFirmwareBlockDataSize);
            for (int i = 0; i < kFirmwareBlockCheckSize; ++i)
                Expect(block->bytes[kFirmwareBlockCheck + i] == static_cast<std::uint8_t>(crc >> (24 - 8 * i)));
        }
        break;
    case LoadError::Corrupted:
        Expect(blocks.empty() && *outcome.reason != '\0');
        Expect(outcome.line >= 1 && outcome.line <= lineEnds + 1);
        if (outcome.field != RecordField::None)
            Expect(outcome.column >= 1 && HexDigitValue(outcome.character) < 0);
        break;
    case LoadError::Invalid: Expect(blocks.empty() && outcome.line == 0); break;
    case LoadError::CannotOpen:
    // Parsing bytes in memory neither opens nor reads a file, so these errors cannot be right
    // here.
    case LoadError::CannotRead: Broken(); // nothing to open or read in memory
    }
    // Every error except None must have text for the wizard.
    Expect(std::strlen(LoadErrorMessage(outcome.error)) > 0 || outcome.error == LoadError::None);
}

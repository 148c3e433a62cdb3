// The firmware loader again, on inputs whose record lines carry the right
// check value: before loading, the check digits of every record-shaped line
// are rewritten to the CRC-32 of its decoded number and data. Random bytes
// almost never pass the check, so only this gets the fuzzer to files of many
// blocks. Each input is then also checked against the blocks the rewrite
// expects: every record line up to the first one with a bad hex digit.

#include "LoaderChecks.h"

#include <vector>

namespace {

constexpr std::uint8_t kCarriageReturn = 0x0D;
constexpr std::uint8_t kLineFeed = 0x0A;

struct Expected {
    std::vector<FirmwareBlock> blocks;
    long long badLine = 0; // first record line with a bad hex digit, 0 if none
    RecordField badField = RecordField::None;
    long long badColumn = 0;
    unsigned char badCharacter = 0;
};

// The first non-hex digit in `count` characters at `text`, or -1.
long long FirstBadDigit(const std::uint8_t* text, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        if (HexDigitValue(text[i]) < 0)
            return static_cast<long long>(i);
    return -1;
}

// One line: `length` characters at `text`, without its line end. The loader judges a long
// line by its last characters only (its line buffer starts over when full).
void FixLine(std::uint8_t* text, std::size_t length, long long line, Expected& expected)
{
    const std::size_t judgedLength = length % kLineBufferSize;
    const std::size_t skipped = length - judgedLength;
    std::uint8_t* judged = text + skipped;
    // Written out here rather than asking IsRecordLine, which is under test.
    if (judgedLength < kRecordLineLength || judged[kRecordNumberColon] != ':' || judged[kRecordDataColon] != ':' ||
        judged[kRecordCheckColon] != ':')
        return;

    const struct {
        RecordField field;
        std::size_t text, digits;
    } fields[] = {{RecordField::BlockNumber, kRecordNumberText, kRecordNumberDigits},
                  {RecordField::Data, kRecordDataText, kRecordDataDigits}};
    for (const auto& f : fields) {
        const long long bad = FirstBadDigit(judged + f.text, f.digits);
        if (bad >= 0) {
            expected.badLine = line;
            expected.badField = f.field;
            expected.badColumn = static_cast<long long>(skipped + f.text) + bad + 1;
            expected.badCharacter = judged[f.text + static_cast<std::size_t>(bad)];
            return;
        }
    }

    FirmwareBlock block;
    const char* chars = reinterpret_cast<const char*>(judged);
    Expect(HexToBytes(chars + kRecordNumberText, kRecordNumberDigits, block.bytes + kFirmwareBlockNumber));
    Expect(HexToBytes(chars + kRecordDataText, kRecordDataDigits, block.bytes + kFirmwareBlockData));
    const std::uint32_t crc = Crc32Update(0, block.bytes, kFirmwareBlockNumberSize + kFirmwareBlockDataSize);
    // Lower-case digits when the line had one there, so both cases get read.
    const bool lower = judged[kRecordCheckText] >= 'a' && judged[kRecordCheckText] <= 'f';
    const char* digits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
    for (std::size_t i = 0; i < kRecordCheckDigits; ++i)
        judged[kRecordCheckText + i] = static_cast<std::uint8_t>(digits[(crc >> (28 - 4 * i)) & 0xF]);
    for (int i = 0; i < kFirmwareBlockCheckSize; ++i)
        block.bytes[kFirmwareBlockCheck + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    expected.blocks.push_back(block);
}

// Splits lines as the loader does: CR, LF or CR LF end a line (CR LF counts
// once), and a last line needs no end.
Expected FixCheckValues(std::vector<std::uint8_t>& text)
{
    Expected expected;
    long long line = 1;
    std::size_t start = 0;
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size && expected.badLine == 0; ++i) {
        if (text[i] != kCarriageReturn && text[i] != kLineFeed)
            continue;
        FixLine(text.data() + start, i - start, line, expected);
        start = i + 1;
        if (text[i] == kLineFeed || i + 1 == size || text[i + 1] != kLineFeed)
            ++line;
    }
    if (expected.badLine == 0 && start < size)
        FixLine(text.data() + start, size - start, line, expected);
    return expected;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Exactly the input's size, so a read past its end is caught.
    std::vector<std::uint8_t> text(data, data + size);
    const Expected expected = FixCheckValues(text);

    BlockList blocks;
    blocks.push_back(std::make_unique<FirmwareBlock>()); // must be cleared
    const LoadOutcome outcome = ParseFirmwareImage(text.data(), text.size(), blocks);
    CheckLoadOutcome(text.data(), text.size(), outcome, blocks);

    if (expected.badLine != 0) {
        Expect(outcome.error == LoadError::Corrupted && outcome.line == expected.badLine);
        Expect(outcome.field == expected.badField && outcome.column == expected.badColumn &&
               outcome.character == expected.badCharacter);
    } else if (expected.blocks.empty()) {
        Expect(outcome.error == LoadError::Invalid);
    } else {
        Expect(outcome.error == LoadError::None && blocks.size() == expected.blocks.size());
        for (std::size_t i = 0; i < blocks.size(); ++i)
            Expect(std::memcmp(blocks[i]->bytes, expected.blocks[i].bytes, kFirmwareBlockSize) == 0);
    }
    return 0;
}

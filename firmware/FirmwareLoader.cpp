/*
 * Turns the text of a firmware file into a list of checked 70-byte blocks. LoadFirmwareImage reads
 * the whole file into one buffer and hands it to ParseFirmwareImage. That function clears the
 * list, runs Scan over the bytes, and empties the list again on any failure. Scan splits the bytes
 * at CR and LF, keeps each line in a fixed stack buffer, and passes the lines IsRecordLine accepts
 * to TakeRecord, which decodes the three hex fields and compares the stored check value with the
 * CRC-32. Lines that are not record lines are passed over; the first bad record ends the scan,
 * reporting its line, field, column and character.
 */
#include "FirmwareLoader.h"

#include "Crc32.h"
#include "HexDigits.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <new>
#include <system_error>

namespace {

constexpr std::uint8_t kCarriageReturn = 0x0D;
constexpr std::uint8_t kLineFeed = 0x0A;
constexpr char kFieldSeparator = ':';

LoadOutcome Failure(LoadError error, const char* reason, long long line = 0)
{
    LoadOutcome outcome;
    outcome.error = error;
    outcome.reason = reason;
    outcome.line = line;
    return outcome;
}

// Gives where one hex field's digits sit in the line text and where its decoded bytes go in the
// block.
struct FieldSpan {
    RecordField field;
    std::size_t text;   // first digit in the line
    std::size_t digits; // number of digits
    std::size_t offset; // first byte in the block
    const char* reason;
};

// In the order their digits are checked.
constexpr std::array<FieldSpan, 3> kFields = {{
    {RecordField::BlockNumber, kRecordNumberText, kRecordNumberDigits, kFirmwareBlockNumber,
     "non-hexadecimal character in the block number field"},
    {RecordField::Data, kRecordDataText, kRecordDataDigits, kFirmwareBlockData,
     "non-hexadecimal character in the data field"},
    {RecordField::CheckValue, kRecordCheckText, kRecordCheckDigits, kFirmwareBlockCheck,
     "non-hexadecimal character in the check value field"},
}};

// Decodes and checks one record line; on success appends its block.
// `skipped` is how many characters of the line came before the judged ones.
LoadOutcome TakeRecord(const char* judged, long long line, long long skipped, BlockList& blocks)
{
    // Decodes into a local block first, so nothing reaches the list until every field and the CRC
    // pass.
    FirmwareBlock work{};
    for (const FieldSpan& span : kFields) {
        if (HexToBytes(judged + span.text, static_cast<std::int32_t>(span.digits), work.bytes + span.offset))
            continue;
        LoadOutcome outcome = Failure(LoadError::Corrupted, span.reason, line);
        outcome.field = span.field;
        // HexToBytes only reports that the field failed, so this loop finds its first non-hex
        // character. Example: skipped 0 and a bad digit at index 7 give column 8, counted from 1.
        for (std::size_t i = span.text; i < span.text + span.digits; ++i) {
            const auto c = static_cast<unsigned char>(judged[i]);
            if (HexDigitValue(c) < 0) {
                outcome.column = skipped + static_cast<long long>(i) + 1;
                outcome.character = c;
                break;
            }
        }
        return outcome;
    }

    // The CRC is chained over the block number and then the data, but never covers the check value
    // itself.
    std::uint32_t crc = Crc32Update(0, work.bytes + kFirmwareBlockNumber, kFirmwareBlockNumberSize);
    crc = Crc32Update(crc, work.bytes + kFirmwareBlockData, kFirmwareBlockDataSize);
    const std::uint8_t* check = work.bytes + kFirmwareBlockCheck;
    // The check value is stored most significant byte first: a CRC of 0x1A2B3C4D must read 1A 2B
    // 3C 4D.
    if (check[0] != static_cast<std::uint8_t>(crc >> 24) || check[1] != static_cast<std::uint8_t>(crc >> 16) ||
        check[2] != static_cast<std::uint8_t>(crc >> 8) || check[3] != static_cast<std::uint8_t>(crc))
        return Failure(LoadError::Corrupted, "check value differs from the CRC-32 of the block", line);

    blocks.push_back(std::make_unique<FirmwareBlock>(work));
    return {};
}

LoadOutcome Scan(const std::uint8_t* bytes, std::size_t size, BlockList& blocks)
{
    // Lives on the stack: a line costs no allocation, whatever its length.
    std::array<char, kLineBufferSize> buffer;
    // position is the next free slot in the buffer and the count of characters to be judged;
    // lineLength counts every character of the line, including those written over after a wrap.
    std::size_t position = 0;
    long long lineLength = 0;
    long long lineNumber = 1;

    // Ends the current line: judges the characters now in the buffer, then resets both counters
    // whether or not the line was a record.
    const auto endLine = [&]() -> LoadOutcome {
        LoadOutcome outcome;
        if (IsRecordLine(buffer.data(), position))
            outcome = TakeRecord(buffer.data(), lineNumber, lineLength - static_cast<long long>(position), blocks);
        position = 0;
        lineLength = 0;
        return outcome;
    };

    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t byte = bytes[i];
        if (byte != kCarriageReturn && byte != kLineFeed) {
            buffer[position] = static_cast<char>(byte);
            ++lineLength;
            // A line longer than the buffer wraps to its start, so later characters overwrite
            // earlier ones and position counts only those written since the last wrap.
            if (++position == kLineBufferSize)
                position = 0;
            continue;
        }
        // Any bad record stops the scan at once; non-record lines, empty ones included, give an
        // empty outcome and the scan goes on.
        if (LoadOutcome outcome = endLine(); outcome.error != LoadError::None)
            return outcome;
        // CR LF is one line end for the count, though the loader sees an empty line between.
        if (byte == kLineFeed || i + 1 == size || bytes[i + 1] != kLineFeed)
            ++lineNumber;
    }
    // The last line needs no line end.
    if (size > 0 && bytes[size - 1] != kCarriageReturn && bytes[size - 1] != kLineFeed) {
        if (LoadOutcome outcome = endLine(); outcome.error != LoadError::None)
            return outcome;
    }

    // A file with no bytes, or with only non-record lines, is Invalid rather than an empty
    // success.
    if (blocks.empty())
        return Failure(LoadError::Invalid, "no record lines in the file");
    return {};
}

} // namespace

bool IsRecordLine(const char* judged, std::size_t length)
{
    // Only the length and the three colon positions are judged, so longer lines also pass; the hex
    // digits are left to TakeRecord.
    return judged != nullptr && length >= kRecordLineLength && judged[kRecordNumberColon] == kFieldSeparator &&
           judged[kRecordDataColon] == kFieldSeparator && judged[kRecordCheckColon] == kFieldSeparator;
}

LoadOutcome ParseFirmwareImage(const std::uint8_t* bytes, std::size_t size, BlockList& blocks)
{
    // Cleared first, so blocks from an earlier call never mix with these.
    blocks.clear();
    // Null bytes with size 0 are let through: the scan finds no lines and the result is Invalid.
    if (bytes == nullptr && size > 0)
        return Failure(LoadError::CannotRead, "no bytes to read");
    LoadOutcome outcome;
    // Allocating a block can throw; that becomes CannotRead instead of leaving the call.
    try {
        outcome = Scan(bytes, size, blocks);
    } catch (const std::bad_alloc&) {
        outcome = Failure(LoadError::CannotRead, "not enough memory for the blocks");
    }
    // On any failure the caller gets an empty list, never the blocks read before the bad line.
    if (outcome.error != LoadError::None)
        blocks.clear();
    return outcome;
}

LoadOutcome LoadFirmwareImage(const std::string& path, BlockList& blocks)
{
    blocks.clear();

    std::error_code ignored;
    // A folder is reported as CannotOpen before the stream tries it; the check's own errors are
    // ignored, so a missing path goes on to the open failure.
    if (std::filesystem::is_directory(path, ignored))
        return Failure(LoadError::CannotOpen, "is a folder, not a file");
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open())
        return Failure(LoadError::CannotOpen, "cannot open the file");

    // Takes the length by seeking to the end, then goes back to the start for one read of the
    // whole file.
    file.seekg(0, std::ios::end);
    const std::streamoff length = file.tellg();
    if (!file || length < 0)
        return Failure(LoadError::CannotRead, "cannot take the length of the file");
    if (length > kMaxFirmwareFileSize)
        return Failure(LoadError::CannotRead, "the file is 2 GiB or larger");
    file.seekg(0, std::ios::beg);
    if (!file)
        return Failure(LoadError::CannotRead, "cannot go back to the start of the file");

    const auto size = static_cast<std::size_t>(length);
    // At least one byte is allocated, so an empty file still gets a buffer and reaches the parser,
    // which reports Invalid; nothrow turns a failed allocation into CannotRead.
    std::unique_ptr<std::uint8_t[]> text(new (std::nothrow) std::uint8_t[size == 0 ? 1 : size]);
    if (!text)
        return Failure(LoadError::CannotRead, "not enough memory to hold the file");
    file.read(reinterpret_cast<char*>(text.get()), length);
    // A short read counts as a failure even when the bad bit is clear.
    if (file.bad() || file.gcount() != length)
        return Failure(LoadError::CannotRead, "cannot read the whole file");

    return ParseFirmwareImage(text.get(), size, blocks);
}

const char* LoadErrorMessage(LoadError error)
{
    switch (error) {
    case LoadError::None: return "";
    case LoadError::CannotOpen: return "Cannot open firmware file.";
    case LoadError::CannotRead: return "Cannot read firmware file.";
    case LoadError::Corrupted: return "The firmware file you selected appears corrupted.";
    case LoadError::Invalid: return "Invalid firmware file.";
    }
    // Reached only for a value outside the named errors.
    return "";
}

#pragma once
// Reads a firmware file into blocks, without any window: the wizard shows
// LoadErrorMessage() of a failure, jtftool prints the line and the reason.
//
// The file is text cut into lines by CR and LF (either, or both). A record
// line has at least 143 characters with ':' at 0, 5 and 134:
//   :NNNN:<128 hex digits of data>:CCCCCCCC
// where NNNN is the block number, first byte first, and CCCCCCCC is the
// CRC-32 of the 66 bytes of number and data, most significant digit first.
// Everything after character 142 is ignored, and every other line is skipped.

#include "FirmwareBlock.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Where the fields of a record line sit, and how many hex digits each takes.
constexpr std::size_t kRecordNumberColon = 0;
constexpr std::size_t kRecordNumberText = kRecordNumberColon + 1;
constexpr std::size_t kRecordNumberDigits = 2 * kFirmwareBlockNumberSize;
constexpr std::size_t kRecordDataColon = kRecordNumberText + kRecordNumberDigits;
constexpr std::size_t kRecordDataText = kRecordDataColon + 1;
constexpr std::size_t kRecordDataDigits = 2 * kFirmwareBlockDataSize;
constexpr std::size_t kRecordCheckColon = kRecordDataText + kRecordDataDigits;
constexpr std::size_t kRecordCheckText = kRecordCheckColon + 1;
constexpr std::size_t kRecordCheckDigits = 2 * kFirmwareBlockCheckSize;
// The shortest record line: a line needs this many characters to be one.
constexpr std::size_t kRecordLineLength = kRecordCheckText + kRecordCheckDigits;
static_assert(kRecordDataColon == 5 && kRecordCheckColon == 134 && kRecordLineLength == 143);

// Lines are gathered in a buffer of this size that starts over when full, so a
// line of n characters is judged by its last n % kLineBufferSize characters.
constexpr std::size_t kLineBufferSize = 3000;

// The largest file LoadFirmwareImage reads: its length must fit a signed
// 32-bit count.
constexpr long long kMaxFirmwareFileSize = 0x7FFFFFFF;

enum class LoadError { None, CannotOpen, CannotRead, Corrupted, Invalid };

// The field of a record line that held a character that is not a hex digit.
enum class RecordField { None, BlockNumber, Data, CheckValue };

struct LoadOutcome {
    LoadError error = LoadError::None;
    long long line = 0;                    // 1-based line of the failing record line, 0 if none
    const char* reason = "";               // short English why, for the tool; "" on success
    RecordField field = RecordField::None; // for a bad hex digit: its field
    long long column = 0;                  // for a bad hex digit: its 1-based column in the line
    unsigned char character = 0;           // for a bad hex digit: the character itself
};

// True when the judged characters of a line (what the line buffer holds at
// the line end) make a record line. Used by jtftool to refuse a title that
// would be read as a block.
bool IsRecordLine(const char* judged, std::size_t length);

// Scans a whole file held in memory. `blocks` is cleared first and, on any
// failure, left empty. Line numbers count CR LF, LF and a lone CR each as one
// line end, as an editor does. Null `bytes` with a non-zero size is
// CannotRead; the scan itself has no size limit.
LoadOutcome ParseFirmwareImage(const std::uint8_t* bytes, std::size_t size, BlockList& blocks);

// Opens the file, reads it whole with one read and scans it. A folder is
// CannotOpen; a file longer than kMaxFirmwareFileSize, or one there is no
// memory to hold, is CannotRead.
LoadOutcome LoadFirmwareImage(const std::string& path, BlockList& blocks);

// The text the wizard shows for an error; "" for LoadError::None.
const char* LoadErrorMessage(LoadError error);

// The loader against small files, one table row per behaviour; each text row
// is loaded both from memory and from a file on disk.

#include "FirmwareLoader.h"
#include "AllocationCeiling.h"
#include "FirmwareTestSupport.h"
#include "NamedRows.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

// Names are indexed by the enumerator's value, so this table must follow the enum's order; the
// same holds for RecordField below.
void PrintTo(LoadError error, std::ostream* os)
{
    static const char* const kNames[] = {"None", "CannotOpen", "CannotRead", "Corrupted", "Invalid"};
    *os << kNames[static_cast<int>(error)];
}

void PrintTo(RecordField field, std::ostream* os)
{
    static const char* const kNames[] = {"None", "BlockNumber", "Data", "CheckValue"};
    *os << kNames[static_cast<int>(field)];
}

namespace {

using fwtest::Block;
using fwtest::RecordLine;
using fwtest::SeededBlock;

// Text loads the row's text; MissingPath names a file never written in the temporary folder;
// Folder passes the folder itself.
enum class Source { Text, MissingPath, Folder };

// One table row: line stays 0 when no error is expected, column counts from 1, and blocks is the
// list expected afterwards.
struct LoaderCase {
    std::string name;
    std::string text;
    LoadError error = LoadError::None;
    long long line = 0;
    std::vector<Block> blocks;
    RecordField field = RecordField::None;
    long long column = 0;
    Source source = Source::Text;
};

void PrintTo(const LoaderCase& row, std::ostream* os)
{
    *os << row.name;
}

std::string WithChar(std::string line, std::size_t index, char c)
{
    // at throws on an index past the end, so a row built from a bad index fails while the table is
    // made.
    line.at(index) = c;
    return line;
}

// The check value written least significant byte first.
std::string CheckValueReversed(const std::string& line)
{
    std::string out = line;
    // Each pair is read from the unchanged line, so swapping pair 0 with 3 and pair 1 with 2 turns
    // F91739B9 into B93917F9.
    for (std::size_t pair = 0; pair < 4; ++pair)
        out.replace(kRecordCheckText + 2 * pair, 2, line.substr(kRecordCheckText + 2 * (3 - pair), 2));
    return out;
}

std::string MixedCase(std::string line)
{
    // Lowers every even-indexed character, so the characters at odd positions keep their case and
    // one line holds both cases.
    for (std::size_t i = 0; i < line.size(); i += 2)
        line[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(line[i])));
    return line;
}

std::vector<LoaderCase> LoaderCases()
{
    const Block a = SeededBlock(0x0000, 0x00);
    const Block b = SeededBlock(0xABCD, 0x40);
    const Block c = SeededBlock(0xFFFF, 0xC0);
    const std::string la = RecordLine(a), lb = RecordLine(b), lc = RecordLine(c);

    std::vector<LoaderCase> rows;
    const std::pair<const char*, const char*> ends[] = {{"lf", "\n"}, {"cr", "\r"}, {"crlf", "\r\n"}};
    for (const auto& [name, eol] : ends) {
        const std::string end = eol;
        rows.push_back(
            {std::string(name) + "_line_ends", la + end + lb + end + lc + end, LoadError::None, 0, {a, b, c}});
        rows.push_back({std::string(name) + "_line_ends_without_a_final_one",
                        la + end + lb + end + lc,
                        LoadError::None,
                        0,
                        {a, b, c}});
        rows.push_back({std::string(name) + "_check_value_least_significant_byte_first_on_line_3",
                        la + end + lb + end + CheckValueReversed(lc) + end + la + end,
                        LoadError::Corrupted,
                        3,
                        {}});
    }
    // Each of the four check bytes is compared, the most significant first in the text.
    for (std::size_t i = 0; i < 4; ++i) {
        std::string wrong = lb;
        char& digit = wrong[kRecordCheckText + 2 * i];
        // Flips the high digit of check byte i, to '1' if it was '0' and to '0' otherwise, so the
        // byte always changes.
        digit = digit == '0' ? '1' : '0';
        rows.push_back(
            {"check_value_byte_" + std::to_string(i) + "_wrong", la + "\n" + wrong, LoadError::Corrupted, 2, {}});
    }
    rows.push_back({"lf_then_cr_is_two_line_ends", "title\n\r" + CheckValueReversed(la), LoadError::Corrupted, 3, {}});

    rows.push_back({"line_of_142_characters_is_skipped", la.substr(0, 142) + "\n" + lb, LoadError::None, 0, {b}});
    rows.push_back({"line_of_143_characters_is_a_record", la, LoadError::None, 0, {a}});
    // Pads a good record with zeros to exactly 3000 characters; the row expects no block and no
    // error from that line.
    rows.push_back({"line_of_3000_characters_counts_as_empty",
                    la + std::string(3000 - la.size(), '0') + "\r\n" + lb,
                    LoadError::None,
                    0,
                    {b}});
    // 3143 characters: the leading 3000 are junk, and the row expects the block from the last 143.
    rows.push_back(
        {"line_of_3143_characters_is_judged_by_its_last_143", std::string(3000, 'G') + la, LoadError::None, 0, {a}});
    // The column counts from the start of the whole line, so the 3000 leading characters are
    // included.
    rows.push_back({"bad_digit_in_a_long_line_reports_its_real_column",
                    std::string(3000, 'x') + WithChar(la, kRecordDataText + 4, 'G'),
                    LoadError::Corrupted,
                    1,
                    {},
                    RecordField::Data,
                    3000 + kRecordDataText + 4 + 1});

    rows.push_back({"mixed_case_digits", MixedCase(lb), LoadError::None, 0, {b}});

    rows.push_back({"bad_digit_in_block_number_empties_the_list",
                    la + "\r\n" + WithChar(lb, 2, 'G') + "\r\n" + lc,
                    LoadError::Corrupted,
                    2,
                    {},
                    RecordField::BlockNumber,
                    3});
    // Lower-case g is not a hex digit. The data fills 128 digits of the 143, so this index is the
    // last of them.
    rows.push_back({"bad_digit_in_data_empties_the_list",
                    la + "\r\n" + WithChar(lb, kRecordDataText + 127, 'g') + "\r\n" + lc,
                    LoadError::Corrupted,
                    2,
                    {},
                    RecordField::Data,
                    kRecordDataText + 128});
    rows.push_back({"bad_digit_in_check_value_empties_the_list",
                    la + "\r\n" + lb + "\r\n" + WithChar(lc, kRecordLineLength - 1, '\0'),
                    LoadError::Corrupted,
                    3,
                    {},
                    RecordField::CheckValue,
                    kRecordLineLength});
    // With all three fields broken, the block number, earliest in the line, is the one reported.
    rows.push_back({"bad_digits_in_all_fields_report_the_block_number",
                    WithChar(WithChar(WithChar(la, kRecordCheckText, 'Z'), kRecordDataText, '\xff'), 1, ' '),
                    LoadError::Corrupted,
                    1,
                    {},
                    RecordField::BlockNumber,
                    2});
    rows.push_back({"bad_digits_in_data_and_check_value_report_the_data",
                    WithChar(WithChar(la, kRecordCheckText + 7, 'Z'), kRecordDataText + 64, '\x80'),
                    LoadError::Corrupted,
                    1,
                    {},
                    RecordField::Data,
                    kRecordDataText + 65});

    // Lines that are short, of record length without its layout, long, or full of non-ASCII bytes
    // give no block and no error.
    rows.push_back({"junk_in_other_lines_is_harmless",
                    std::string("G\n") + std::string("\0\0\x80\xff ", 5) + "\n" + std::string(143, 'G') + "\n" +
                        ":GGGG:" + std::string(200, '\xfe') + "\n" + la + "\n" + ":" + std::string(150, '\0'),
                    LoadError::None,
                    0,
                    {a}});
    // One line holds la, three stray bytes, lb and a reversed lc; the row expects only a from it,
    // then c from the next line.
    rows.push_back({"characters_after_position_142_are_ignored",
                    la + std::string("\xff\0G", 3) + lb + CheckValueReversed(lc) + "\n" + lc,
                    LoadError::None,
                    0,
                    {a, c}});
    rows.push_back({"empty_file", "", LoadError::Invalid, 0, {}});
    // Lines exist but none is a record, which is Invalid as well, not Corrupted.
    rows.push_back({"only_short_lines_and_line_ends",
                    "VELD firmware\r\n\r\n\n\r:\n:0001:\r\n" + la.substr(0, 142),
                    LoadError::Invalid,
                    0,
                    {}});
    rows.push_back({"repeated_and_descending_block_numbers_stay_in_file_order",
                    lc + "\n" + lb + "\n" + lb + "\n" + la + "\n",
                    LoadError::None,
                    0,
                    {c, b, b, a}});

    // Block number 0x0001 and data counting up from 0, with the check bytes set by hand rather
    // than by zlib.
    Block worked{0x00, 0x01};
    for (int i = 0; i < kFirmwareBlockDataSize; ++i)
        worked[kFirmwareBlockData + i] = static_cast<std::uint8_t>(i);
    worked[66] = 0xF9, worked[67] = 0x17, worked[68] = 0x39, worked[69] = 0xB9;
    rows.push_back({"worked_example_has_check_bytes_F9_17_39_B9",
                    ":0001:" + HexText(worked.data() + kFirmwareBlockData, kFirmwareBlockDataSize) + ":F91739B9",
                    LoadError::None,
                    0,
                    {worked}});

    rows.push_back(
        {"missing_file_cannot_be_opened", "", LoadError::CannotOpen, 0, {}, RecordField::None, 0, Source::MissingPath});
    rows.push_back({"folder_cannot_be_opened", "", LoadError::CannotOpen, 0, {}, RecordField::None, 0, Source::Folder});
    return rows;
}

class LoaderTable : public ::testing::TestWithParam<LoaderCase> {};

// A list with a block in it, to show the loader starts from an empty one.
BlockList StaleList()
{
    BlockList blocks;
    // No expected list holds this default block, so every row checks that the loader clears the
    // list, failures included.
    blocks.push_back(std::make_unique<FirmwareBlock>());
    return blocks;
}

void ExpectOutcome(const LoaderCase& row, const LoadOutcome& outcome, const BlockList& blocks)
{
    EXPECT_EQ(outcome.error, row.error);
    EXPECT_EQ(outcome.line, row.line);
    EXPECT_EQ(outcome.field, row.field);
    EXPECT_EQ(outcome.column, row.column);
    // reason is never null, and is empty exactly when there is no error.
    EXPECT_NE(outcome.reason, nullptr);
    EXPECT_EQ(outcome.error == LoadError::None, std::string(outcome.reason).empty()) << outcome.reason;
    std::vector<Block> got;
    for (const auto& block : blocks)
        got.push_back(fwtest::ToArray(*block));
    EXPECT_EQ(got, row.blocks);
}

TEST_P(LoaderTable, LoadsAsExpected)
{
    const LoaderCase& row = GetParam();
    const TempFolder dir;
    if (row.source == Source::Text) {
        BlockList blocks = StaleList();
        // The text goes in with its size, so a row's embedded null bytes reach the loader.
        const LoadOutcome fromMemory =
            ParseFirmwareImage(reinterpret_cast<const std::uint8_t*>(row.text.data()), row.text.size(), blocks);
        {
            SCOPED_TRACE("from memory");
            ExpectOutcome(row, fromMemory, blocks);
        }
        // A fresh stale list, so the file load must also start from an empty one.
        blocks = StaleList();
        const LoadOutcome fromFile = LoadFirmwareImage(dir.Write("image.jtf", row.text), blocks);
        SCOPED_TRACE("from a file");
        ExpectOutcome(row, fromFile, blocks);
        return;
    }
    const std::string path =
        row.source == Source::Folder ? dir.Path().string() : (dir.Path() / "no-such-file.jtf").string();
    BlockList blocks = StaleList();
    const LoadOutcome outcome = LoadFirmwareImage(path, blocks);
    ExpectOutcome(row, outcome, blocks);
}

INSTANTIATE_TEST_SUITE_P(Firmware, LoaderTable, ::testing::ValuesIn(LoaderCases()), RowName<LoaderCase>);

// A length that needs more than a signed 32-bit count is refused before any
// memory is asked for; one that fits goes on to ask, and a refusal there is
// CannotRead too. Sparse files cost no disk, and the ceiling keeps the test
// from taking 2 GiB of memory whatever the loader does.
TEST(FirmwareLoaderSize, LengthPastSigned32BitsOrOutOfMemoryIsCannotRead)
{
    struct Row {
        const char* name;
        std::uintmax_t length;
        int refusedAllocations;
    };
    // 1 << 31 is 2147483648, one past the signed 32-bit maximum; the second row's length is that
    // maximum, so it asks for memory and is refused once.
    const Row rows[] = {
        {"2 GiB does not fit a signed 32-bit count", std::uintmax_t{1} << 31, 0},
        {"2 GiB less one byte fits, then finds no memory", (std::uintmax_t{1} << 31) - 1, 1},
    };
    const TempFolder dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Write leaves the file empty for each row; resize_file then extends it to the row's
        // length without writing data.
        const std::string path = dir.Write("huge.jtf", "");
        std::error_code error;
        std::filesystem::resize_file(path, row.length, error);
        if (error)
            GTEST_SKIP() << "no sparse file of " << row.length << " bytes here: " << error.message();

        BlockList blocks = StaleList();
        // 64 MiB, set after StaleList so the count covers this load only; the ceiling lifts at the
        // end of each iteration.
        fwtest::AllocationCeiling ceiling(64u << 20);
        const LoadOutcome outcome = LoadFirmwareImage(path, blocks);
        EXPECT_EQ(outcome.error, LoadError::CannotRead);
        EXPECT_EQ(ceiling.Refused(), row.refusedAllocations);
        EXPECT_TRUE(blocks.empty());
    }
}

TEST(FirmwareLoaderMessages, NullBytesWithASizeIsAnErrorNotACrash)
{
    BlockList blocks = StaleList();
    // Null with a size is CannotRead and clears the list; null with size 0 is treated like empty
    // text, Invalid.
    EXPECT_EQ(ParseFirmwareImage(nullptr, 10, blocks).error, LoadError::CannotRead);
    EXPECT_TRUE(blocks.empty());
    EXPECT_EQ(ParseFirmwareImage(nullptr, 0, blocks).error, LoadError::Invalid);
}

} // namespace

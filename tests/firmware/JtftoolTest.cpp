// jtftool as a user runs it: the built binary, its words as a shell would
// pass them.

#include "FirmwareLoader.h"

#include "ChildProcess.h"
#include "FirmwareFiles.h"
#include "FirmwareTestSupport.h"
#include "Sequences.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using Words = std::vector<std::string>;

// Exit status of the jtftool process and everything it printed; the status starts at -1 until a
// run fills it in.
struct Result {
    int status = -1;
    std::string output; // stdout and stderr together
};

// Runs the built binary at JTFTOOL_PATH with each argument as its own word, so no shell splits or
// expands it. Standard output comes first and standard error is appended after it, not
// interleaved, so a test can search one string for a message whichever stream carries it.
Result Jtftool(const Words& arguments)
{
    const ProcessResult run = RunToEnd(Concat({JTFTOOL_PATH}, arguments));
    return {run.status, run.output + run.errorOutput};
}

// Splits text into lines that each end in CR LF; the terminators are not kept. Any text after the
// last CR LF fails the test and is left out of the result. Example: "a\r\nb\r\n" gives {"a", "b"}
// and ends with from at 6, the size of the text; an empty text gives no lines and passes.
std::vector<std::string> CrlfLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t from = 0;
    // Each pass takes the text up to the next CR LF, then moves from past the two terminator
    // bytes.
    for (std::size_t end; (end = text.find("\r\n", from)) != std::string::npos; from = end + 2)
        lines.push_back(text.substr(from, end - from));
    EXPECT_EQ(from, text.size()) << "text after the last CR LF";
    return lines;
}

// Passes the fixed seed 7 to SeededBytes, so a test asks only for a size.
std::vector<std::uint8_t> RandomBytes(std::size_t size)
{
    return SeededBytes(size, 7);
}

// Each test gets its own TempFolder. WriteImage always writes under the name image.bin and returns
// the path that dir.Write gives back.
class JtftoolTest : public ::testing::Test {
protected:
    std::string WriteImage(const std::vector<std::uint8_t>& bytes)
    {
        return dir.Write("image.bin", std::string(bytes.begin(), bytes.end()));
    }
    const TempFolder dir;
};

TEST_F(JtftoolTest, PackedFileChecksAndLoadsBackByteForByte)
{
    // kImageSize is not a whole number of blocks, so the last block needs padding: 16 blocks in
    // all, the last one topped up with kPad.
    constexpr std::size_t kImageSize = 1000; // 15 whole blocks and 40 bytes
    constexpr std::uint8_t kPad = 0x5A;
    const std::vector<std::uint8_t> image = RandomBytes(kImageSize);
    const std::string input = WriteImage(image);
    const std::string output = (dir.Path() / "image.jtf").string();

    // --start sets the number of the first block, and --pad sets the byte that fills the rest of
    // the last block.
    const Result pack =
        Jtftool({"pack", input, output, "--start", "0x00F8", "--pad", "0x5A", "--title", "VELD test image"});
    ASSERT_EQ(pack.status, 0) << pack.output;

    const Result check = Jtftool({"check", output});
    EXPECT_EQ(check.status, 0) << check.output;
    // check counts the padded last block too, so 1000 bytes give 16 blocks.
    EXPECT_NE(check.output.find("OK, 16 blocks"), std::string::npos) << check.output;

    // The text itself: title first, then 143-character upper-case record lines.
    const std::vector<std::string> lines = CrlfLines(ReadFile(output));
    // The title line plus one record line for each of the 16 blocks.
    ASSERT_EQ(lines.size(), 17u);
    EXPECT_EQ(lines[0], "VELD test image");
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].size(), kRecordLineLength);
        EXPECT_EQ(lines[i].find_first_of("abcdef"), std::string::npos) << lines[i];
    }

    BlockList blocks;
    ASSERT_EQ(LoadFirmwareImage(output, blocks).error, LoadError::None);
    ASSERT_EQ(blocks.size(), 16u);
    // The data the blocks must hold: the input, then kPad up to the end of the sixteenth block.
    std::vector<std::uint8_t> padded = image;
    padded.resize(16 * kFirmwareBlockDataSize, kPad);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE(i);
        // Block i carries number 0xF8 + i and the i-th block-sized slice of the padded data.
        const fwtest::Block expected =
            fwtest::MakeBlock(static_cast<std::uint16_t>(0xF8 + i), padded.data() + i * kFirmwareBlockDataSize);
        EXPECT_EQ(fwtest::ToArray(*blocks[i]), expected);
    }

    const Result info = Jtftool({"info", output});
    EXPECT_EQ(info.status, 0) << info.output;
    // info reports the padded size, 16 × kFirmwareBlockDataSize, not the 1000 input bytes; the
    // last block is 0xF8 + 15 = 0x0107.
    for (const char* line :
         {"blocks:       16", "image size:   1024 bytes", "first block:  0x00F8", "last block:   0x0107"})
        EXPECT_NE(info.output.find(line), std::string::npos) << line << " in\n" << info.output;
}

TEST_F(JtftoolTest, CheckNamesTheFirstFailingLineAndExitsOne)
{
    // Exactly ten blocks, so there is no padding and there are eleven lines with the title.
    const std::string input = WriteImage(RandomBytes(10 * kFirmwareBlockDataSize));
    const std::string good = (dir.Path() / "good.jtf").string();
    ASSERT_EQ(Jtftool({"pack", input, good, "--title", "title"}).status, 0);
    std::vector<std::string> lines = CrlfLines(ReadFile(good));
    ASSERT_EQ(lines.size(), 11u);

    struct Row {
        const char* name;
        std::size_t line; // 1-based, as reported
        std::size_t column;
        char replacement;
        const char* expected;
    };
    // Each expected text is what check must print for that single changed character.
    const Row rows[] = {
        {"check digit changed", 7, kRecordLineLength, 'x', "line 7: check value differs from the CRC-32 of the block"},
        {"data digit not hex", 5, kRecordDataText + 3, 'G',
         "line 5, column 9: 'G' is not a hexadecimal digit in the data field"},
        {"block number digit not hex", 11, kRecordNumberText + 2, '\x01',
         "line 11, column 3: byte 0x01 is not a hexadecimal digit in the block number field"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> damaged = lines;
        // Both numbers are 1-based, so one is taken off each; lines[0] is the title.
        char& c = damaged[row.line - 1][row.column - 1];
        // For 'x', the character becomes '0', or '1' if it already was '0', so the check value
        // surely changes. Any other replacement is written as it is.
        c = row.replacement == 'x' ? (c == '0' ? '1' : '0') : row.replacement;
        // Lines 1 and 2 are damaged too, after the failing one, to show only the first is reported.
        std::string text;
        for (std::size_t i = 0; i < damaged.size(); ++i)
            text += damaged[i] + (i + 1 > row.line ? "G" : "") + "\r\n";
        const std::string bad = dir.Write("bad.jtf", text);

        const Result check = Jtftool({"check", bad});
        // A damaged file exits 1, while a usage error exits 2 (see the help test).
        EXPECT_EQ(check.status, 1) << check.output;
        EXPECT_NE(check.output.find(row.expected), std::string::npos) << check.output;
        EXPECT_NE(check.output.find("The firmware file you selected appears corrupted."), std::string::npos);
        // info refuses the same damaged file.
        EXPECT_EQ(Jtftool({"info", bad}).status, 1);
    }
}

TEST_F(JtftoolTest, BlockNumbersStopAtFFFFRatherThanWrap)
{
    const std::string oneBlock = WriteImage(RandomBytes(kFirmwareBlockDataSize));
    // One byte over a whole block, so packing it needs two block numbers.
    const std::string twoBlocks = dir.Write("two.bin", std::string(kFirmwareBlockDataSize + 1, 'x'));
    const std::string output = (dir.Path() / "out.jtf").string();

    // The decimal spelling 65535 is accepted and is shown as 0xFFFF.
    ASSERT_EQ(Jtftool({"pack", oneBlock, output, "--start", "65535"}).status, 0);
    EXPECT_NE(Jtftool({"info", output}).output.find("last block:   0xFFFF"), std::string::npos);

    // Two blocks from 0xFFFF would need number 0x10000. pack refuses this with exit 1 rather than
    // wrap to 0, and it accepts the --start=value spelling.
    const Result refused = Jtftool({"pack", twoBlocks, output, "--start=0xFFFF"});
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_NE(refused.output.find("too large"), std::string::npos) << refused.output;
}

TEST_F(JtftoolTest, HelpExitsZeroAndBadArgumentsExitTwo)
{
    // --help and -h both work, before a command or after it.
    for (const Words& args :
         {Words{"--help"}, Words{"-h"}, Words{"pack", "--help"}, Words{"check", "-h"}, Words{"info", "--help"}}) {
        const Result result = Jtftool(args);
        EXPECT_EQ(result.status, 0) << JoinWords(args) << "\n" << result.output;
        EXPECT_NE(result.output.find("Usage: jtftool"), std::string::npos) << JoinWords(args);
    }

    const std::string input = WriteImage(RandomBytes(100));
    const std::string out = (dir.Path() / "x.jtf").string();
    const std::string& in = input;
    // Each row pairs a command line with a part of the usage error it must print.
    const std::pair<Words, const char*> usage[] = {
        {{}, "Usage: jtftool"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"pack", in}, "missing INPUT.bin and OUTPUT.jtf"},
        {{"pack", in, out, "extra"}, "unexpected argument 'extra'"},
        {{"pack", in, out, "--start", "65536"}, "--start needs a number from 0 to 65535"},
        {{"pack", in, out, "--start", "-1"}, "--start needs a number from 0 to 65535, not '-1'"},
        {{"pack", in, out, "--pad", "0x100"}, "--pad needs a number from 0 to 255"},
        {{"pack", in, out, "--pad"}, "--pad needs a value"},
        {{"pack", in, out, "--title", ":0000:" + std::string(128, '0') + ":00000000"},
         "--title would be read as a record line"},
        {{"pack", in, out, "--verbose"}, "unknown option '--verbose'"},
        {{"check"}, "missing FILE.jtf"},
        {{"info", "a.jtf", "b.jtf"}, "unexpected argument 'b.jtf'"},
    };
    for (const auto& [args, message] : usage) {
        const Result result = Jtftool(args);
        EXPECT_EQ(result.status, 2) << JoinWords(args) << "\n" << result.output;
        EXPECT_NE(result.output.find(message), std::string::npos) << JoinWords(args) << "\n" << result.output;
    }
    // None of the rows that name x.jtf as output created it: a usage error writes no file.
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "x.jtf"));
}

TEST_F(JtftoolTest, OptionsGoAnywhereInEitherSpellingAndTheLastOneCounts)
{
    const std::string in = WriteImage(RandomBytes(kFirmwareBlockDataSize));
    const std::string out = (dir.Path() / "out.jtf").string();
    // Options may come before, between or after the two paths. A later value replaces an earlier
    // one, and without --start the first block is 0x0000.
    const std::pair<Words, const char*> rows[] = {
        {{"pack", in, out, "--start", "0x10"}, "first block:  0x0010"},
        {{"pack", "--start=16", in, out}, "first block:  0x0010"},
        {{"pack", in, "--start", "1", out, "--start=0x20"}, "first block:  0x0020"},
        {{"pack", in, out, "--title", "one", "--title=two"}, "first block:  0x0000"},
    };
    // Every row writes the same out.jtf, so info reads the file that row just packed.
    for (const auto& [args, firstBlock] : rows) {
        SCOPED_TRACE(JoinWords(args));
        const Result pack = Jtftool(args);
        ASSERT_EQ(pack.status, 0) << pack.output;
        EXPECT_NE(Jtftool({"info", out}).output.find(firstBlock), std::string::npos);
    }
    // Only the last row's file is left, and of its two titles the later one, "two", is the one
    // kept.
    EXPECT_EQ(CrlfLines(ReadFile((dir.Path() / "out.jtf").string()))[0], "two");
}

TEST_F(JtftoolTest, FilesThatCannotBeReadOrWrittenExitOne)
{
    const std::string input = WriteImage(RandomBytes(100));
    const std::string empty = dir.Write("empty.bin", "");
    // Each row either cannot read its input or cannot write its output. Each must exit 1, unlike
    // the usage errors that exit 2.
    const std::pair<Words, const char*> failures[] = {
        {{"check", (dir.Path() / "missing.jtf").string()}, "Cannot open firmware file."},
        {{"check", empty}, "Invalid firmware file."},
        {{"pack", empty, (dir.Path() / "e.jtf").string()}, "at least one block"},
        {{"pack", (dir.Path() / "missing.bin").string(), "x.jtf"}, "cannot open"},
        {{"pack", input, (dir.Path() / "no-dir" / "x.jtf").string()}, "cannot write"},
    };
    for (const auto& [args, message] : failures) {
        const Result result = Jtftool(args);
        EXPECT_EQ(result.status, 1) << JoinWords(args) << "\n" << result.output;
        EXPECT_NE(result.output.find(message), std::string::npos) << JoinWords(args) << "\n" << result.output;
    }
}

} // namespace

// jtftool: makes and checks firmware files with the loader the wizard uses.

#include "FirmwareLoader.h"
#include "HexDigits.h"
#include "RecordWriter.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Exit statuses as the tool usage text promises: 1 for a file that fails or cannot be read or
// written, 2 for a bad command line.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Block numbers are two bytes, so 0xFFFF is the highest and kBlockCount (65536) is how many fit
// when numbering starts at 0; pack never wraps past it.
constexpr unsigned kLastBlockNumber = 0xFFFF;
constexpr unsigned kLastByteValue = 0xFF;
constexpr unsigned kDefaultPad = 0xFF;
constexpr std::size_t kBlockCount = kLastBlockNumber + 1;
// Size of the stack buffer ReadInput fills on each read call.
constexpr std::size_t kReadChunk = std::size_t{64} * 1024;
// Every line pack writes ends in CR LF, the title included.
constexpr const char* kLineEnd = "\r\n";

constexpr const char* kToolUsage = R"(Usage: jtftool COMMAND [ARGS]

Makes and checks VELD firmware files (.jtf) with the loader the wizard uses.

Commands:
  pack INPUT.bin OUTPUT.jtf [--start N] [--pad BYTE] [--title TEXT]
                  write a binary image as a firmware file of 64-byte blocks
  check FILE.jtf  load FILE.jtf as the wizard does and say whether it is sound
  info FILE.jtf   show the block count, image size and first and last block numbers

Run 'jtftool COMMAND --help' for more on a command.
Exit status: 0 success, 1 the file failed or could not be read or written,
2 bad arguments.
)";

constexpr const char* kPackUsage = R"(Usage: jtftool pack INPUT.bin OUTPUT.jtf [--start N] [--pad BYTE] [--title TEXT]

Cuts INPUT.bin into 64-byte blocks and writes one record line per block to
OUTPUT.jtf: upper-case hex, CR LF line ends.

Options:
  --start N     number of the first block, 0 to 65535 (default 0). Blocks count
                up from it; numbers never wrap: an input whose last block would
                be past 0xFFFF is refused.
  --pad BYTE    value that fills the rest of the last block, 0 to 255
                (default 0xFF)
  --title TEXT  first line of the file, skipped by the loader; it must hold no
                CR or LF and must not read as a record line
  -h, --help    show this help

Numbers are decimal, or hexadecimal with 0x in front.
)";

constexpr const char* kCheckUsage = R"(Usage: jtftool check FILE.jtf

Loads FILE.jtf with the wizard's loader. On success prints one line with the
block count and exits 0. On failure prints the number of the first failing line
and why, then the message the wizard would show, and exits 1.

Options:
  -h, --help    show this help
)";

constexpr const char* kInfoUsage = R"(Usage: jtftool info FILE.jtf

Loads FILE.jtf with the wizard's loader and prints the block count, the image
size in bytes (64 per block) and the first and last block numbers. A file that
fails to load is reported as 'check' does, with exit status 1.

Options:
  -h, --help    show this help
)";

// Thrown for any bad command line under Run; main catches it, prints the text with a hint naming
// the matching --help, and exits with kExitUsage.
class UsageError : public std::exception {
public:
    explicit UsageError(std::string text) : m_text(std::move(text)) {}
    const char* what() const noexcept override { return m_text.c_str(); }

private:
    std::string m_text;
};

// Decimal, or hex with 0x; nothing else, and no sign.
std::optional<unsigned long> ParseNumber(std::string_view text)
{
    // The 0x prefix only counts when digits follow it: "0x1F" parses as 31, while "0x" alone stays
    // base 10 and fails on the 'x'.
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty())
        return std::nullopt;
    unsigned long value = 0;
    for (char c : text) {
        // A digit is accepted only if its hex value is below the base, so "1A" fails in decimal
        // but "0x1A" gives 26.
        const int digit = HexDigitValue(static_cast<unsigned char>(c));
        if (digit < 0 || digit >= base)
            return std::nullopt;
        value = value * base + static_cast<unsigned>(digit);
        // Checked after each digit, so anything past 32 bits is refused before the value grows
        // further.
        if (value > 0xFFFFFFFFul)
            return std::nullopt;
    }
    return value;
}

// Wraps ParseNumber with an inclusive upper bound and turns any failure into a UsageError naming
// the option; --pad 256 fails against a max of 255.
unsigned NumberOption(std::string_view name, std::string_view text, unsigned max)
{
    const auto value = ParseNumber(text);
    if (!value || *value > max)
        throw UsageError(std::string(name) + " needs a number from 0 to " + std::to_string(max) + ", not '" +
                         std::string(text) + "'");
    return static_cast<unsigned>(*value);
}

// What CLI11 left over after a command: an unknown option is named before
// an extra argument, as the positionals are only counted once options are
// known. "--" is CLI11's own note of where the options ended.
void RefuseLeftovers(const std::vector<std::string>& left)
{
    // Only the first "--" is CLI11's marker; after it every word, even one starting with '-',
    // counts as an argument. Only the first extra argument is reported.
    bool optionsDone = false;
    const std::string* extra = nullptr;
    for (const std::string& arg : left) {
        if (arg == "--" && !optionsDone) {
            optionsDone = true;
        } else if (!optionsDone && arg.size() > 1 && arg[0] == '-') {
            // Anything from '=' on is dropped, so "--foo=1" is reported as '--foo'; a lone "-" is
            // treated as an argument.
            throw UsageError("unknown option '" + arg.substr(0, arg.find('=')) + "'");
        } else if (!extra) {
            extra = &arg;
        }
    }
    if (extra)
        throw UsageError("unexpected argument '" + *extra + "'");
}

// Printable ASCII is quoted as it is; anything else, such as a tab, reads as "byte 0x09".
std::string DescribeCharacter(unsigned char c)
{
    char text[16];
    if (c >= 0x20 && c < 0x7F)
        std::snprintf(text, sizeof text, "'%c'", c);
    else
        std::snprintf(text, sizeof text, "byte 0x%02X", c);
    return text;
}

// RecordField::None and any unlisted value fall back to the word "record".
const char* FieldName(RecordField field)
{
    switch (field) {
    case RecordField::BlockNumber: return "block number";
    case RecordField::Data: return "data";
    case RecordField::CheckValue: return "check value";
    case RecordField::None: break;
    }
    return "record";
}

void ReportFailure(const std::string& path, const LoadOutcome& outcome)
{
    // Builds "path: line L, column C: " as far as the outcome knows it; a line of 0 means no
    // position at all, and a column is shown only with a line.
    std::string where = path + ": ";
    if (outcome.line > 0)
        where += "line " + std::to_string(outcome.line);
    if (outcome.line > 0 && outcome.column > 0)
        where += ", column " + std::to_string(outcome.column);
    if (outcome.line > 0)
        where += ": ";
    std::string why = outcome.reason;
    if (outcome.field != RecordField::None && outcome.column > 0)
        why = DescribeCharacter(outcome.character) + " is not a hexadecimal digit in the " + FieldName(outcome.field) +
              " field";
    std::cerr << where << why << "\n"
              << "The wizard would say: \"" << LoadErrorMessage(outcome.error) << "\"\n";
}

std::string Hex4(unsigned value)
{
    char text[8];
    // Masked to 16 bits and zero-padded, so 5 prints as 0x0005.
    std::snprintf(text, sizeof text, "0x%04X", value & kLastBlockNumber);
    return text;
}

unsigned BlockNumber(const FirmwareBlock& block)
{
    // The block number is stored high byte first at offset kFirmwareBlockNumber, so bytes 0x12
    // 0x34 give 0x1234.
    return static_cast<unsigned>(block.bytes[kFirmwareBlockNumber]) << 8 | block.bytes[kFirmwareBlockNumber + 1];
}

// Reads at most `limit` + 1 bytes so a huge or endless input is refused
// without holding it all.
bool ReadInput(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& bytes, std::string& error)
{
    // A folder gets its own message rather than a generic open or read failure; if the status
    // check itself fails, the open below reports the problem.
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) {
        error = "is a folder, not a file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    // Reading continues while the bytes so far do not exceed limit, so it stops after at most one
    // chunk past it: with limit 100 and a large file, the first read leaves 65536 bytes and the
    // function returns true.
    char chunk[kReadChunk];
    while (bytes.size() <= limit) {
        in.read(chunk, sizeof chunk);
        bytes.insert(bytes.end(), chunk, chunk + in.gcount());
        if (in.bad()) {
            error = "cannot read";
            return false;
        }
        // eof is set by the short final read, whose bytes were already appended above.
        if (in.eof())
            return true;
    }
    return true; // over the limit: the caller refuses it
}

// The arguments of pack as given, options absent when not given.
struct PackRequest {
    std::string input;
    std::string output;
    std::optional<std::string> start;
    std::optional<std::string> pad;
    std::optional<std::string> title;
};

int Pack(const PackRequest& request)
{
    // Options are parsed here rather than by CLI11, so a bad value becomes a UsageError in this
    // tool's wording; --start may be 0 to 0xFFFF and --pad 0 to 0xFF.
    const unsigned start = request.start ? NumberOption("--start", *request.start, kLastBlockNumber) : 0;
    const unsigned pad = request.pad ? NumberOption("--pad", *request.pad, kLastByteValue) : kDefaultPad;
    const std::optional<std::string>& title = request.title;
    // A title is refused when it holds CR or LF, since it must stay one line, or when the loader
    // would take it for a record line.
    if (title) {
        if (title->find_first_of("\r\n") != std::string::npos)
            throw UsageError("--title must not hold a line end");
        // The loader keeps the last n % kLineBufferSize characters of a line.
        const std::size_t judged = title->size() % kLineBufferSize;
        if (IsRecordLine(title->data() + title->size() - judged, judged))
            throw UsageError("--title would be read as a record line; change its ':' characters");
    }

    const std::string& input = request.input;
    const std::string& output = request.output;
    // Counts the blocks that fit before numbering would pass 0xFFFF: --start 0xFFF0 leaves 16
    // blocks, and limit is that many blocks of data.
    const std::size_t blocksLeft = kBlockCount - start;
    const std::size_t limit = blocksLeft * kFirmwareBlockDataSize;
    std::vector<std::uint8_t> image;
    std::string error;
    // ReadInput stops after limit + 1 bytes, enough to tell a too-large input from one that fits
    // exactly.
    if (!ReadInput(input, limit, image, error)) {
        std::cerr << "jtftool: " << input << ": " << error << "\n";
        return kExitFailed;
    }
    if (image.size() > limit) {
        std::cerr << "jtftool: " << input << ": too large: from block " << Hex4(start) << " at most " << blocksLeft
                  << " blocks (" << limit << " bytes) fit when numbering stops at 0xFFFF\n";
        return kExitFailed;
    }
    // An empty input would give zero blocks, so it is refused rather than written as a file the
    // loader would reject.
    if (image.empty()) {
        std::cerr << "jtftool: " << input << ": empty; a firmware file needs at least one block\n";
        return kExitFailed;
    }

    // Rounds up to whole blocks and fills the tail with the pad byte: with 64-byte blocks a
    // 130-byte input makes 3 blocks, the last ending in 62 pad bytes.
    const std::size_t blocks = (image.size() + kFirmwareBlockDataSize - 1) / kFirmwareBlockDataSize;
    image.resize(blocks * kFirmwareBlockDataSize, static_cast<std::uint8_t>(pad));

    std::string text;
    // Two more characters per line for CR LF, so the whole text is built in one allocation.
    text.reserve((title ? title->size() + 2 : 0) + blocks * (kRecordLineLength + 2));
    if (title)
        text += *title + kLineEnd;
    for (std::size_t i = 0; i < blocks; ++i) {
        // Stays within 16 bits: the size check above keeps start + blocks - 1 at most 0xFFFF.
        const unsigned number = start + static_cast<unsigned>(i);
        AppendRecordLine(text, static_cast<std::uint16_t>(number), image.data() + i * kFirmwareBlockDataSize);
        text += kLineEnd;
    }

    {
        // trunc overwrites an existing file; the text goes out in one call and the stream state is
        // checked only after close, so an open, write or flush failure all reach the branch below.
        std::ofstream out(output, std::ios::binary | std::ios::trunc);
        if (out.is_open()) {
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
            out.close();
        }
        if (!out) {
            std::cerr << "jtftool: " << output << ": cannot write: " << std::strerror(errno) << "\n";
            std::error_code ignored;
            // A partly written file is removed so no truncated .jtf is left behind; a failed
            // removal is ignored.
            std::filesystem::remove(output, ignored);
            return kExitFailed;
        }
    }
    std::cout << output << ": " << blocks << " blocks, " << Hex4(start) << " to "
              << Hex4(start + static_cast<unsigned>(blocks) - 1) << "\n";
    return kExitOk;
}

// Runs the wizard's loader and either reports the first failure or prints a one-line OK (check) or
// the summary (info); a failed load exits 1 in both modes.
int Check(const std::string& path, bool info)
{
    BlockList blocks;
    const LoadOutcome outcome = LoadFirmwareImage(path, blocks);
    if (outcome.error != LoadError::None) {
        ReportFailure(path, outcome);
        return kExitFailed;
    }
    if (!info) {
        std::cout << path << ": OK, " << blocks.size() << (blocks.size() == 1 ? " block" : " blocks") << "\n";
        return kExitOk;
    }
    std::cout << "blocks:       " << blocks.size() << "\n"
              << "image size:   " << blocks.size() * kFirmwareBlockDataSize << " bytes\n"
              << "first block:  " << Hex4(BlockNumber(*blocks.front())) << "\n"
              << "last block:   " << Hex4(BlockNumber(*blocks.back())) << "\n";
    return kExitOk;
}

// Returns what CLI11 stored for the option, which under TakeLast is the last value given, or
// nothing when it was absent.
std::optional<std::string> LastValue(const CLI::Option& option)
{
    if (option.count() == 0)
        return std::nullopt;
    return option.as<std::string>();
}

// The help text shown for `command`, whatever CLI11 would make of it.
void SetHelp(CLI::App& command, const char* text)
{
    // The lambda keeps only the pointer, so text must outlive the app; the usage strings it gets
    // are static constants.
    command.formatter_fn([text](const CLI::App*, const std::string&, CLI::AppFormatMode) { return std::string(text); });
}

int Run(int argc, char** argv)
{
    CLI::App app("", "jtftool");
    SetHelp(app, kToolUsage);
    // Zero or one command; with allow_extras, unknown words are kept in remaining() instead of
    // thrown, so RefuseLeftovers can word the error.
    app.require_subcommand(0, 1);
    app.allow_extras();

    PackRequest pack;
    CLI::App* packCommand = app.add_subcommand("pack");
    SetHelp(*packCommand, kPackUsage);
    CLI::Option* input = packCommand->add_option("INPUT.bin", pack.input);
    CLI::Option* output = packCommand->add_option("OUTPUT.jtf", pack.output);
    // A repeated option keeps its last value.
    CLI::Option* start = packCommand->add_option("--start")->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    CLI::Option* pad = packCommand->add_option("--pad")->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    CLI::Option* title = packCommand->add_option("--title")->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

    std::string file;
    CLI::App* checkCommand = app.add_subcommand("check");
    SetHelp(*checkCommand, kCheckUsage);
    CLI::Option* checkFile = checkCommand->add_option("FILE.jtf", file);
    CLI::App* infoCommand = app.add_subcommand("info");
    SetHelp(*infoCommand, kInfoUsage);
    CLI::Option* infoFile = infoCommand->add_option("FILE.jtf", file);
    // Each command keeps its own leftovers too, collected after parsing.
    for (CLI::App* command : {packCommand, checkCommand, infoCommand})
        command->allow_extras();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ArgumentMismatch&) {
        // Arguments run short only when an option that takes a value comes last.
        const std::string_view last = argv[argc - 1];
        throw UsageError(std::string(last.substr(0, last.find('='))) + " needs a value");
    } catch (const CLI::ParseError& error) {
        // --help ends parsing with a ParseError whose exit code is Success; app.exit prints that
        // help and returns 0.
        if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success))
            return app.exit(error); // the help asked for
        throw UsageError(error.what());
    }

    // The command comes first; what CLI11 hands back to this level after it
    // belongs to the command.
    std::vector<std::string> left = app.remaining();
    const std::vector<CLI::App*> chosen = app.get_subcommands();
    // A command must be argv[1]: in "jtftool foo pack a b" CLI11 still finds pack, but "foo" is
    // left at the top level and named as an unknown command. With no command and nothing left, the
    // general usage goes to stderr with status 2.
    if (chosen.empty() || (!left.empty() && chosen.front()->get_name() != argv[1])) {
        if (!left.empty())
            throw UsageError("unknown command '" + left.front() + "'");
        std::cerr << kToolUsage;
        return kExitUsage;
    }
    CLI::App* command = chosen.front();
    const std::vector<std::string> own = command->remaining();
    // The command's own leftovers go first, so an unknown option is still named before an extra
    // argument.
    left.insert(left.begin(), own.begin(), own.end());
    RefuseLeftovers(left);

    if (command == packCommand) {
        // Positionals are checked by count here instead of being marked required, so a missing one
        // is a UsageError in this tool's wording.
        if (input->count() == 0 || output->count() == 0)
            throw UsageError("missing INPUT.bin and OUTPUT.jtf");
        pack.start = LastValue(*start);
        pack.pad = LastValue(*pad);
        pack.title = LastValue(*title);
        return Pack(pack);
    }
    const bool info = command == infoCommand;
    // check and info share the file variable; only the chosen command's option tells whether it
    // was given.
    if ((info ? infoFile : checkFile)->count() == 0)
        throw UsageError("missing FILE.jtf");
    return Check(file, info);
}

// Which help the hint after a usage error points to.
std::string HelpCommand(int argc, char** argv)
{
    // Only argv[1] is looked at, since Run accepts a command only in that place.
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "pack" || command == "check" || command == "info")
        return "jtftool " + std::string(command) + " --help";
    return "jtftool --help";
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return Run(argc, argv);
    } catch (const UsageError& error) {
        std::cerr << "jtftool: " << error.what() << "\n"
                  << "Run '" << HelpCommand(argc, argv) << "' for usage.\n";
        return kExitUsage;
    } catch (const std::exception& error) {
        std::cerr << "jtftool: " << error.what() << "\n";
        return kExitFailed;
    }
}

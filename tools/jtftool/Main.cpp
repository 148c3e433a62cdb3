// jtftool: makes and checks firmware files with the loader the wizard uses.

#include "FirmwareLoader.h"
#include "HexDigits.h"
#include "RecordWriter.h"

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

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr unsigned kLastBlockNumber = 0xFFFF;
constexpr unsigned kLastByteValue = 0xFF;
constexpr unsigned kDefaultPad = 0xFF;
constexpr std::size_t kBlockCount = kLastBlockNumber + 1;
constexpr std::size_t kReadChunk = std::size_t{64} * 1024;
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

// Which help the hint after a usage error points to.
std::string gHelpCommand = "jtftool --help";

class UsageError : public std::exception {
public:
    explicit UsageError(std::string text) : m_text(std::move(text)) {}
    const char* what() const noexcept override { return m_text.c_str(); }

private:
    std::string m_text;
};

bool IsHelp(std::string_view arg)
{
    return arg == "-h" || arg == "--help";
}

// Decimal, or hex with 0x; nothing else, and no sign.
std::optional<unsigned long> ParseNumber(std::string_view text)
{
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty())
        return std::nullopt;
    unsigned long value = 0;
    for (char c : text) {
        const int digit = HexDigitValue(static_cast<unsigned char>(c));
        if (digit < 0 || digit >= base)
            return std::nullopt;
        value = value * base + static_cast<unsigned>(digit);
        if (value > 0xFFFFFFFFul)
            return std::nullopt;
    }
    return value;
}

unsigned NumberOption(std::string_view name, std::string_view text, unsigned max)
{
    const auto value = ParseNumber(text);
    if (!value || *value > max)
        throw UsageError(std::string(name) + " needs a number from 0 to " + std::to_string(max) + ", not '" +
                         std::string(text) + "'");
    return static_cast<unsigned>(*value);
}

// Splits a subcommand's arguments into positionals and --name value options.
struct Arguments {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;
    bool help = false;
};

Arguments SplitArguments(int argc, char** argv, int first, const std::vector<std::string_view>& valueOptions)
{
    Arguments args;
    bool optionsDone = false;
    for (int i = first; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (optionsDone || arg.size() < 2 || arg[0] != '-') {
            args.positional.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsDone = true;
            continue;
        }
        if (IsHelp(arg)) {
            args.help = true;
            continue;
        }
        const std::size_t equals = arg.find('=');
        const std::string_view name = arg.substr(0, equals);
        bool known = false;
        for (std::string_view option : valueOptions)
            known = known || option == name;
        if (!known)
            throw UsageError("unknown option '" + std::string(name) + "'");
        if (equals != std::string_view::npos) {
            args.options.emplace_back(name, arg.substr(equals + 1));
        } else {
            if (i + 1 >= argc)
                throw UsageError(std::string(name) + " needs a value");
            args.options.emplace_back(name, argv[++i]);
        }
    }
    return args;
}

void ExpectPositionals(const Arguments& args, std::size_t count, const char* what)
{
    if (args.positional.size() < count)
        throw UsageError(std::string("missing ") + what);
    if (args.positional.size() > count)
        throw UsageError("unexpected argument '" + args.positional[count] + "'");
}

std::string DescribeCharacter(unsigned char c)
{
    char text[16];
    if (c >= 0x20 && c < 0x7F)
        std::snprintf(text, sizeof text, "'%c'", c);
    else
        std::snprintf(text, sizeof text, "byte 0x%02X", c);
    return text;
}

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
    std::snprintf(text, sizeof text, "0x%04X", value & kLastBlockNumber);
    return text;
}

unsigned BlockNumber(const FirmwareBlock& block)
{
    return static_cast<unsigned>(block.bytes[kFirmwareBlockNumber]) << 8 | block.bytes[kFirmwareBlockNumber + 1];
}

// Reads at most `limit` + 1 bytes so a huge or endless input is refused
// without holding it all.
bool ReadInput(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& bytes, std::string& error)
{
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
    char chunk[kReadChunk];
    while (bytes.size() <= limit) {
        in.read(chunk, sizeof chunk);
        bytes.insert(bytes.end(), chunk, chunk + in.gcount());
        if (in.bad()) {
            error = "cannot read";
            return false;
        }
        if (in.eof())
            return true;
    }
    return true; // over the limit: the caller refuses it
}

int Pack(int argc, char** argv)
{
    const Arguments args = SplitArguments(argc, argv, 2, {"--start", "--pad", "--title"});
    if (args.help) {
        std::cout << kPackUsage;
        return kExitOk;
    }
    ExpectPositionals(args, 2, "INPUT.bin and OUTPUT.jtf");
    unsigned start = 0;
    unsigned pad = kDefaultPad;
    std::optional<std::string> title;
    for (const auto& [name, value] : args.options) {
        if (name == "--start")
            start = NumberOption(name, value, kLastBlockNumber);
        else if (name == "--pad")
            pad = NumberOption(name, value, kLastByteValue);
        else
            title = value;
    }
    if (title) {
        if (title->find_first_of("\r\n") != std::string::npos)
            throw UsageError("--title must not hold a line end");
        // The loader keeps the last n % kLineBufferSize characters of a line.
        const std::size_t judged = title->size() % kLineBufferSize;
        if (IsRecordLine(title->data() + title->size() - judged, judged))
            throw UsageError("--title would be read as a record line; change its ':' characters");
    }

    const std::string& input = args.positional[0];
    const std::string& output = args.positional[1];
    const std::size_t blocksLeft = kBlockCount - start;
    const std::size_t limit = blocksLeft * kFirmwareBlockDataSize;
    std::vector<std::uint8_t> image;
    std::string error;
    if (!ReadInput(input, limit, image, error)) {
        std::cerr << "jtftool: " << input << ": " << error << "\n";
        return kExitFailed;
    }
    if (image.size() > limit) {
        std::cerr << "jtftool: " << input << ": too large: from block " << Hex4(start) << " at most " << blocksLeft
                  << " blocks (" << limit << " bytes) fit when numbering stops at 0xFFFF\n";
        return kExitFailed;
    }
    if (image.empty()) {
        std::cerr << "jtftool: " << input << ": empty; a firmware file needs at least one block\n";
        return kExitFailed;
    }

    const std::size_t blocks = (image.size() + kFirmwareBlockDataSize - 1) / kFirmwareBlockDataSize;
    image.resize(blocks * kFirmwareBlockDataSize, static_cast<std::uint8_t>(pad));

    std::string text;
    text.reserve((title ? title->size() + 2 : 0) + blocks * (kRecordLineLength + 2));
    if (title)
        text += *title + kLineEnd;
    for (std::size_t i = 0; i < blocks; ++i) {
        const unsigned number = start + static_cast<unsigned>(i);
        AppendRecordLine(text, static_cast<std::uint16_t>(number), image.data() + i * kFirmwareBlockDataSize);
        text += kLineEnd;
    }

    {
        std::ofstream out(output, std::ios::binary | std::ios::trunc);
        if (out.is_open()) {
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
            out.close();
        }
        if (!out) {
            std::cerr << "jtftool: " << output << ": cannot write: " << std::strerror(errno) << "\n";
            std::error_code ignored;
            std::filesystem::remove(output, ignored);
            return kExitFailed;
        }
    }
    std::cout << output << ": " << blocks << " blocks, " << Hex4(start) << " to "
              << Hex4(start + static_cast<unsigned>(blocks) - 1) << "\n";
    return kExitOk;
}

int Check(int argc, char** argv, bool info)
{
    const Arguments args = SplitArguments(argc, argv, 2, {});
    if (args.help) {
        std::cout << (info ? kInfoUsage : kCheckUsage);
        return kExitOk;
    }
    ExpectPositionals(args, 1, "FILE.jtf");
    const std::string& path = args.positional[0];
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

int Run(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << kToolUsage;
        return kExitUsage;
    }
    const std::string_view command = argv[1];
    if (IsHelp(command)) {
        std::cout << kToolUsage;
        return kExitOk;
    }
    if (command == "pack" || command == "check" || command == "info")
        gHelpCommand = "jtftool " + std::string(command) + " --help";
    if (command == "pack")
        return Pack(argc, argv);
    if (command == "check")
        return Check(argc, argv, false);
    if (command == "info")
        return Check(argc, argv, true);
    throw UsageError("unknown command '" + std::string(command) + "'");
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return Run(argc, argv);
    } catch (const UsageError& error) {
        std::cerr << "jtftool: " << error.what() << "\n"
                  << "Run '" << gHelpCommand << "' for usage.\n";
        return kExitUsage;
    } catch (const std::exception& error) {
        std::cerr << "jtftool: " << error.what() << "\n";
        return kExitFailed;
    }
}

/*
 * Converts between hex text and bytes through one 256-entry table built at compile time, which
 * maps every byte value to its digit value or -1; HexDigitValue and HexToBytes read that table,
 * and BytesToHex builds on AppendHex.
 */
#include "HexDigits.h"

#include <array>

namespace {

constexpr std::int16_t kNotHex = -1;

constexpr std::array<std::int16_t, 256> MakeHexValues()
{
    std::array<std::int16_t, 256> values{};
    // Every entry starts as kNotHex, so only the 22 digit characters end up with values.
    for (auto& v : values)
        v = kNotHex;
    for (int i = 0; i < 10; ++i)
        values['0' + i] = static_cast<std::int16_t>(i);
    for (int i = 0; i < 6; ++i) {
        values['A' + i] = static_cast<std::int16_t>(10 + i);
        values['a' + i] = static_cast<std::int16_t>(10 + i);
    }
    return values;
}

// Built by the compiler; a lookup keeps each digit to one load.
constexpr std::array<std::int16_t, 256> kHexValues = MakeHexValues();

} // namespace

int HexDigitValue(unsigned char c)
{
    return kHexValues[c];
}

bool HexToBytes(const char* text, std::int32_t count, std::uint8_t* out)
{
    // Count is checked before anything is written, so an odd count leaves `out` untouched.
    if (count < 0 || count % 2 != 0)
        return false;
    if (count == 0)
        return true;
    if (text == nullptr || out == nullptr)
        return false;
    for (std::int32_t i = 0; i < count; i += 2) {
        // The cast to unsigned char keeps bytes above 0x7F from indexing below the table.
        const int high = kHexValues[static_cast<unsigned char>(text[i])];
        const int low = kHexValues[static_cast<unsigned char>(text[i + 1])];
        if (high == kNotHex || low == kNotHex)
            return false;
        // Example: "3f" gives high 3 and low 15, so out[i / 2] becomes 0x3F.
        out[i / 2] = static_cast<std::uint8_t>((high << 4) | low);
    }
    return true;
}

void AppendHex(std::string& out, const std::uint8_t* bytes, std::size_t count, HexLetters letters)
{
    const char* digits = letters == HexLetters::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (std::size_t i = 0; i < count; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
}

std::string BytesToHex(const std::uint8_t* bytes, std::size_t count, HexLetters letters)
{
    std::string text;
    AppendHex(text, bytes, count, letters);
    return text;
}

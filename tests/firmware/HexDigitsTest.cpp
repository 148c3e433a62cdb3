// HexToBytes: what it writes, and what it leaves alone when it fails;
// BytesToHex and AppendHex, its counterparts.

#include "HexDigits.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

namespace {

// Fill value for the bytes HexToBytes must leave alone.
constexpr std::uint8_t kUntouched = 0xEE;

TEST(HexDigits, EveryByteValueIsADigitExactlyWhenItShouldBe)
{
    const std::string digits = "0123456789ABCDEFabcdef";
    for (int c = 0; c < 256; ++c) {
        const auto pos = digits.find(static_cast<char>(c));
        // Lower-case letters sit at positions 16 to 21 of digits, so subtracting 6 maps them to 10
        // to 15; for example 'a' is at 16 and gives 10.
        const int expected = pos == std::string::npos ? -1 : static_cast<int>(pos < 16 ? pos : pos - 6);
        EXPECT_EQ(HexDigitValue(static_cast<unsigned char>(c)), expected) << "byte " << c;

        // In either half of a pair.
        const char high[2] = {static_cast<char>(c), '0'};
        // Each byte is tried as the high half and as the low half of a pair, with '0' as the other
        // half.
        const char low[2] = {'0', static_cast<char>(c)};
        std::uint8_t out = kUntouched;
        EXPECT_EQ(HexToBytes(high, 2, &out), expected >= 0);
        // A valid high digit lands shifted left by four, so 'C' writes 0xC0; on failure out keeps
        // its fill.
        EXPECT_EQ(out, expected >= 0 ? expected << 4 : kUntouched);
        out = kUntouched;
        EXPECT_EQ(HexToBytes(low, 2, &out), expected >= 0);
        EXPECT_EQ(out, expected >= 0 ? expected : kUntouched);
    }
}

TEST(HexDigits, WhatIsWrittenForEachCount)
{
    struct Row {
        const char* name;
        std::string text;
        std::int32_t count;
        bool ok;
        std::vector<std::uint8_t> written; // the start of out afterwards; the rest stays untouched
    };
    // count is in characters, two per byte; odd or negative counts fail before any write, while a
    // bad character keeps the pairs decoded before it.
    const Row rows[] = {
        {"pairs decode high half first, any case", "1fA0bC", 6, true, {0x1F, 0xA0, 0xBC}},
        {"count 0 writes nothing", "12", 0, true, {}},
        {"odd count writes nothing", "123456", 5, false, {}},
        {"negative count writes nothing", "123456", -2, false, {}},
        {"bad character mid-way keeps the earlier pairs", "1234G678", 8, false, {0x12, 0x34}},
        {"bad character in the low half of a pair", "12:4", 4, false, {0x12}},
        {"count stops before later text", "12345678", 4, true, {0x12, 0x34}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Eight bytes, more than any row writes, so a write past the expected bytes would show.
        std::array<std::uint8_t, 8> out;
        out.fill(kUntouched);
        EXPECT_EQ(HexToBytes(row.text.c_str(), row.count, out.data()), row.ok);
        std::vector<std::uint8_t> expected = row.written;
        expected.resize(out.size(), kUntouched);
        EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.end()), expected);
    }
}

TEST(HexDigits, NullPointersAreRefusedUnlessThereIsNothingToDo)
{
    std::uint8_t out = kUntouched;
    // A null text or out with work to do fails without writing; both null with count 0 succeeds.
    EXPECT_FALSE(HexToBytes(nullptr, 2, &out));
    EXPECT_FALSE(HexToBytes("12", 2, nullptr));
    EXPECT_TRUE(HexToBytes(nullptr, 0, nullptr));
    EXPECT_EQ(out, kUntouched);
}

TEST(HexDigits, EveryByteValueIsWrittenAsPrintfWritesIt)
{
    std::vector<std::uint8_t> bytes(256);
    std::iota(bytes.begin(), bytes.end(), 0);
    struct Row {
        HexLetters letters;
        const char* format;
    };
    for (const Row& row : {Row{HexLetters::Upper, "%02X"}, Row{HexLetters::Lower, "%02x"}}) {
        SCOPED_TRACE(row.format);
        std::string expected;
        for (int b : bytes) {
            char pair[3];
            // Three bytes hold the two digits and snprintf's terminator.
            std::snprintf(pair, sizeof pair, row.format, b);
            expected += pair;
        }
        EXPECT_EQ(BytesToHex(bytes.data(), bytes.size(), row.letters), expected);
        std::string text = "kept:";
        // AppendHex must keep the existing text and add the same digits after it.
        AppendHex(text, bytes.data(), bytes.size(), row.letters);
        EXPECT_EQ(text, "kept:" + expected) << "appends after what the text held";
    }
    EXPECT_EQ(BytesToHex(bytes.data() + 0xAB, 1), "AB") << "upper case unless told otherwise";
    // A zero count gives an empty string.
    EXPECT_EQ(BytesToHex(bytes.data(), 0), "");
}

} // namespace

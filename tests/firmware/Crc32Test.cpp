// Crc32Update against zlib's crc32, which the device's check values match.

#include "Crc32.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// Runs zlib's crc32 over data[from, from + length); lengths here stay at or below 1000, so the
// cast to uInt loses nothing.
std::uint32_t Zlib(std::uint32_t crc, const std::vector<std::uint8_t>& data, std::size_t from, std::size_t length)
{
    return static_cast<std::uint32_t>(::crc32(crc, data.data() + from, static_cast<uInt>(length)));
}

TEST(Crc32, MatchesZlibForEveryLengthUpTo1000WholeAndChained)
{
    constexpr std::size_t kMaxLength = 1000;
    // A fixed seed keeps the data and the split points the same on every run.
    std::mt19937 random(20240611);
    std::vector<std::uint8_t> data(kMaxLength);
    for (auto& byte : data)
        byte = static_cast<std::uint8_t>(random());

    // Length 0 is included, so 1001 lengths are checked in all.
    for (std::size_t length = 0; length <= kMaxLength; ++length) {
        SCOPED_TRACE(length);
        const std::uint32_t expected = Zlib(0, data, 0, length);
        ASSERT_EQ(Crc32Update(0, data.data(), length), expected);

        // Three pieces at random split points chain to the same value.
        std::size_t first = random() % (length + 1);
        std::size_t second = random() % (length + 1);
        // Both points lie in [0, length], so empty first or last pieces occur; ordering them keeps
        // second - first and length - second from wrapping.
        if (first > second)
            std::swap(first, second);
        std::uint32_t crc = Crc32Update(0, data.data(), first);
        crc = Crc32Update(crc, data.data() + first, second - first);
        crc = Crc32Update(crc, data.data() + second, length - second);
        ASSERT_EQ(crc, expected) << "split at " << first << " and " << second;

        // Any running value, not only 0, goes on the same as zlib's.
        const auto start = static_cast<std::uint32_t>(random());
        ASSERT_EQ(Crc32Update(start, data.data(), length), Zlib(start, data, 0, length));
    }
}

TEST(Crc32, KnownValueAndEmptyInputs)
{
    const std::uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // The standard CRC-32 check value for the nine ASCII digits.
    EXPECT_EQ(Crc32Update(0, digits, sizeof digits), 0xCBF43926u);

    for (std::uint32_t crc : {0u, 0xCBF43926u, 0xFFFFFFFFu}) {
        // A zero length must return the running value unchanged for every start, all ones
        // included.
        EXPECT_EQ(Crc32Update(crc, nullptr, 0), crc);
        EXPECT_EQ(Crc32Update(crc, nullptr, 1000), crc) << "null data is not read, whatever the length";
        EXPECT_EQ(Crc32Update(crc, digits, 0), crc);
    }
}

} // namespace

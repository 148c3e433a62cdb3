/*
 * Checks that UpgradeProgress(done, count) gives the whole percent of blocks sent, rounded down
 * and never falling back, ending at 100; and that thirty million blocks, where done * 100 no
 * longer fits a 32-bit int, still give exact values.
 */
#include "UpgradeSequence.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
std::vector<int> Positions(int count)
{
    std::vector<int> positions;
    // Starts at one block, so entry i is the bar after block i + 1: three blocks give 100/3 and
    // 200/3 rounded down, then 100.
    for (int done = 1; done <= count; ++done)
        positions.push_back(UpgradeProgress(done, count));
    return positions;
}
} // namespace

TEST(UpgradeProgress, TheBarStandsAtTheWholePercentOfBlocksSent)
{
    EXPECT_EQ(Positions(1), (std::vector<int>{100}));
    EXPECT_EQ(Positions(3), (std::vector<int>{33, 66, 100}));

    const std::vector<int> many = Positions(250);
    EXPECT_EQ(many[0], 0);
    EXPECT_EQ(many[1], 0);
    EXPECT_EQ(many[2], 1) << "250 blocks: the bar first moves after the third";
    EXPECT_EQ(many.back(), 100);
    for (std::size_t i = 1; i < many.size(); ++i)
        EXPECT_LE(many[i - 1], many[i]);
}

TEST(UpgradeProgress, HugeImagesDoNotOverflow)
{
    EXPECT_EQ(UpgradeProgress(30'000'000, 30'000'000), 100);
    EXPECT_EQ(UpgradeProgress(15'000'000, 30'000'000), 50);
}

#pragma once
// The requests a device heard, as tests write them down: "JTL", "JTD",
// "JTW:0003"... for a simulated device's log and a scripted device alike.

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

// A block's write request: its number in four lower-case hex digits, as
// veldsim logs it.
inline std::string BlockRequest(unsigned number)
{
    char text[16];
    std::snprintf(text, sizeof text, "JTW:%04x", number);
    return text;
}

// The write requests of `count` blocks from `first` on.
inline std::vector<std::string> BlockRequests(unsigned first, int count)
{
    std::vector<std::string> requests;
    for (int i = 0; i < count; ++i)
        requests.push_back(BlockRequest(first + static_cast<unsigned>(i)));
    return requests;
}

// Consecutive repeats folded: {"JTW:0002", 8} for eight tries of block 2.
struct Repeat {
    std::string request;
    int times = 0;
    bool operator==(const Repeat&) const = default;
};

inline std::vector<Repeat> Runs(const std::vector<std::string>& requests)
{
    std::vector<Repeat> runs;
    for (const auto& r : requests) {
        if (!runs.empty() && runs.back().request == r)
            ++runs.back().times;
        else
            runs.push_back({r, 1});
    }
    return runs;
}

// Only the exchanges, without their repeats.
inline std::vector<std::string> Exchanges(const std::vector<std::string>& requests)
{
    std::vector<std::string> exchanges;
    for (const auto& run : Runs(requests))
        exchanges.push_back(run.request);
    return exchanges;
}

inline std::ostream& operator<<(std::ostream& out, const Repeat& run)
{
    return out << run.request << "x" << run.times;
}

#pragma once
// Tests that send beyond loopback run only inside the namespace netns-run
// made; anywhere else they fail loudly instead of touching a real network.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

inline bool InPrivateNetwork()
{
    const char* flag = std::getenv("VZ_IN_PRIVATE_NETNS");
    if (!flag || std::string(flag) != "1")
        return false;
    char mine[64] = {}, init[64] = {};
    const ssize_t a = readlink("/proc/self/ns/net", mine, sizeof mine - 1);
    const ssize_t b = readlink("/proc/1/ns/net", init, sizeof init - 1);
    return a > 0 && (b <= 0 || std::string(mine) != std::string(init));
}

// For the start of main() or a fixture's SetUp.
#define REQUIRE_PRIVATE_NETWORK()                                                                  \
    do {                                                                                           \
        if (!InPrivateNetwork())                                                                   \
            GTEST_FAIL() << "not inside a private network namespace: run this test through "       \
                            "tests/support/netns-run";                                             \
    } while (0)

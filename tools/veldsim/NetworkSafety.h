#pragma once
// Whether this process runs in a network namespace of its own, where nothing
// it sends can reach a real network.

#include <string>

namespace veldsim {

struct NamespaceVerdict {
    bool isPrivate = false;
    std::string reason;
};

// When unsure it says "not private".
NamespaceVerdict CheckNetworkNamespace();

} // namespace veldsim

#pragma once
// What the operator reads when the local port cannot be bound.

#include <string>

// Another program holding the port is said plainly, with what to do; any other
// cause in the system's own words. `socketError` as the socket layer numbers it.
std::string PortUnavailableMessage(int socketError);

/*
 * Converts IPv4 addresses between dotted text and the host-order integer used elsewhere, and
 * parses strict signed decimal integers; each parser returns an empty optional instead of
 * throwing.
 */
#include "Common.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstdio>

namespace veldsim {

std::optional<Ipv4> ParseIpv4(std::string_view text)
{
    // inet_pton takes only the four-part dotted decimal form.
    if (text.size() > 15)
        return std::nullopt;
    char buffer[16];
    // Copied so inet_pton gets a terminated string; the length check above keeps the text and its
    // terminator within the 16 bytes.
    text.copy(buffer, text.size());
    buffer[text.size()] = '\0';
    in_addr address{};
    if (inet_pton(AF_INET, buffer, &address) != 1)
        return std::nullopt;
    return ntohl(address.s_addr);
}

std::string Ipv4Text(Ipv4 address)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                  address & 0xFF);
    return text;
}

std::optional<long long> ParseInteger(std::string_view text)
{
    long long value = 0;
    if (text.empty() || text.front() == '+')
        return std::nullopt;
    // from_chars must consume the whole text and fails on overflow, so "12x" and values beyond
    // long long both give nothing.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace veldsim

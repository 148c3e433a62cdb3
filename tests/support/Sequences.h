#pragma once
// Joining, cutting and writing out the lists and byte strings tests build.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

template <typename T> std::vector<T> Concat(std::vector<T> a, const std::vector<T>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

template <typename T> std::vector<T> Concat(std::initializer_list<std::vector<T>> parts)
{
    std::vector<T> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Elements `from` up to, not including, `to`.
template <typename T> std::vector<T> Slice(const std::vector<T>& all, std::size_t from, std::size_t to)
{
    return std::vector<T>(all.begin() + static_cast<std::ptrdiff_t>(from),
                          all.begin() + static_cast<std::ptrdiff_t>(to));
}

inline std::vector<std::uint8_t> BytesOf(std::string_view text)
{
    return {text.begin(), text.end()};
}

inline std::string JoinWords(const std::vector<std::string>& words, std::string_view separator = " ")
{
    std::string joined;
    for (std::size_t i = 0; i < words.size(); ++i)
        joined.append(i ? separator : std::string_view()).append(words[i]);
    return joined;
}

// Two upper-case hex digits a byte, nothing between them. Its own digits,
// not the firmware library's BytesToHex: the loader tests write their record
// lines with it, independently of the code that writes them for jtftool.
inline std::string HexText(const std::uint8_t* bytes, std::size_t count)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

#pragma once
// Hexadecimal text to bytes and back, as firmware files write them.

#include <cstddef>
#include <cstdint>
#include <string>

// Decodes `count` hex digits at `text` into count / 2 bytes at `out`, the first
// digit of each pair being the high half; 0-9, A-F and a-f are accepted.
// An odd or negative count returns false and writes nothing. A non-hex
// character returns false at once; the pairs before it stay written.
// A count of 0 writes nothing and returns true. Null `text` or `out` with a
// non-zero count returns false.
bool HexToBytes(const char* text, std::int32_t count, std::uint8_t* out);

// The value of one hex digit, or -1 when `c` is not one.
int HexDigitValue(unsigned char c);

enum class HexLetters { Upper, Lower };

// Appends two hex digits per byte, the high half first; firmware files are
// written in upper case.
void AppendHex(std::string& out, const std::uint8_t* bytes, std::size_t count, HexLetters letters = HexLetters::Upper);
std::string BytesToHex(const std::uint8_t* bytes, std::size_t count, HexLetters letters = HexLetters::Upper);

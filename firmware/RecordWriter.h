#pragma once
// Writing record lines: the loader's counterpart, for the tools that make
// firmware files.

#include <cstdint>
#include <string>

// Appends the 143-character record line of a block: ":NNNN:<data>:CCCCCCCC",
// upper-case digits, the check value computed here. No line end.
void AppendRecordLine(std::string& out, std::uint16_t blockNumber, const std::uint8_t* data);

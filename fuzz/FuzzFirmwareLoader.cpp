// Feeds arbitrary bytes to the firmware loader and checks what it promises:
// no crash, and an outcome that agrees with the block list.

#include "LoaderChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    BlockList blocks;
    blocks.push_back(std::make_unique<FirmwareBlock>()); // must be cleared
    const LoadOutcome outcome = ParseFirmwareImage(data, size, blocks);
    CheckLoadOutcome(data, size, outcome, blocks);
    return 0;
}

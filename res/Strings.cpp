// The string table, in the program's code page (UTF-8).

#include "ResourceIds.h"

#include "DialogTemplate.h"

namespace {
struct StringResource {
    int id;
    std::string_view text;
};

constexpr StringResource kStrings[] = {
    {IDS_ABOUTBOX, "关于 VIDudezoz(&A)..."},
    {IDS_SOCKETS_INIT_FAILED, "Windows 通信端口初始化失败。"},
};
} // namespace

std::string_view FindStringResource(int id)
{
    for (const StringResource& s : kStrings)
        if (s.id == id)
            return s.text;
    return {};
}

#pragma once
// A window's system menu: the layer's own items, then what the program appends.

#include <string>
#include <string_view>
#include <vector>

class CMenu {
public:
    struct Item {
        bool separator = false;
        unsigned id = 0;
        std::string text; // '&' marks the mnemonic
    };

    void AppendSeparator();
    void AppendItem(unsigned id, std::string_view text);
    const std::vector<Item>& Items() const { return items_; }

private:
    std::vector<Item> items_;
};

/*
 * Appends items to a CMenu in order; a separator has id 0 and no text.
 */
#include "Menu.h"

void CMenu::AppendSeparator()
{
    items_.push_back({true, 0, {}});
}

void CMenu::AppendItem(unsigned id, std::string_view text)
{
    items_.push_back({false, id, std::string(text)});
}

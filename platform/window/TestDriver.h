#pragma once
// What a test does to windows as a person would: click, type, press keys.
// Linked by tests only.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CDialog;
class CWnd;

namespace test_driver {

void Click(CWnd* button);
// A double-click in a list view; on `row`, or on empty space below the rows
// when `row` is negative.
void DoubleClick(CWnd* list, int row);
// Replaces the edit's text as if typed over a selection of all of it.
void Type(CWnd* edit, std::string_view text);

enum class Key { Escape, Enter, AltSpace, AltF4 };
void Press(CDialog& dialog, Key key);
// The close request a window manager sends (title-bar button, Alt+F4).
void CloseByWindowManager(CDialog& dialog);
// Chooses an item of the window's system menu, as the menu itself would.
void ChooseSystemMenuItem(CDialog& dialog, unsigned id);

enum class MenuGesture { RightClick, AltSpace };
// Makes the gesture that opens the window's system menu. When a menu opens,
// closes it again and returns its items' texts ("-" for a separator);
// nothing when no menu opened.
std::optional<std::vector<std::string>> OpenSystemMenu(CDialog& dialog, MenuGesture gesture);

} // namespace test_driver

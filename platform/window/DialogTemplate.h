#pragma once
// Dialog templates and string resources are plain data kept in res/; the
// layer builds windows from them and looks them up by resource id.

#include <cstdint>
#include <span>
#include <string_view>

enum class ControlKind { PushButton, StaticText, StaticIcon, Edit, ListView, ProgressBar };

namespace ControlStyle {
constexpr std::uint32_t Visible = 1u << 0;
constexpr std::uint32_t Disabled = 1u << 1;
constexpr std::uint32_t TabStop = 1u << 2;
constexpr std::uint32_t Border = 1u << 3;
constexpr std::uint32_t DefaultButton = 1u << 4;
constexpr std::uint32_t Flat = 1u << 5;
constexpr std::uint32_t ReportView = 1u << 6;
constexpr std::uint32_t SingleSelection = 1u << 7;
constexpr std::uint32_t ShowSelectionAlways = 1u << 8;
constexpr std::uint32_t SortAscending = 1u << 9;
constexpr std::uint32_t HeaderNotClickable = 1u << 10;
constexpr std::uint32_t AutoHScroll = 1u << 11;
constexpr std::uint32_t Smooth = 1u << 12;
} // namespace ControlStyle

struct ControlTemplate {
    int id;
    ControlKind kind;
    std::string_view caption;
    // Position and size in dialog units.
    int x, y, cx, cy;
    std::uint32_t style;
    int resourceId = 0; // the icon of a StaticIcon
};

enum class FrameStyle {
    ModalFrame,      // thin frame of our own, no title bar, no system-menu button
    CaptionAndFrame, // the window manager's title bar and frame
};

enum class SystemMenu {
    Standard, // Minimize and Close, then what the program appends
    None,     // none at all: no gesture opens one
};

struct DialogTemplate {
    int id;
    // Position (relative to the owner, or the screen) and size in dialog units.
    int x, y, cx, cy;
    std::string_view title;
    std::string_view fontName;
    int fontPoints;
    FrameStyle frame;
    bool visible;
    std::span<const ControlTemplate> controls;
    SystemMenu systemMenu = SystemMenu::Standard;
};

// Provided by the resources linked into the program.
const DialogTemplate* FindDialogTemplate(int id);
// The text of a string resource in the program's code page (UTF-8); empty when
// there is none.
std::string_view FindStringResource(int id);

/*
 * Decides from the arguments and the environment whether the program answers on the console and
 * exits before any window exists. Help and version are checked first, in argument order, so the
 * first of them found wins. Then the display check runs. Nothing is returned when the wizard may
 * start. The environment is read through the caller's reader, so tests can supply their own.
 */
#include "StartChecks.h"

#include <string_view>

#ifndef VZ_VERSION_TEXT
#error "VZ_VERSION_TEXT must give the version"
#endif

namespace {
constexpr const char* kHelp = R"(Usage: vidudezoz [--help | --version]

A wizard of five pages that upgrades the firmware of one VELD network device
over the local network: it finds the devices, lets you pick one and a
firmware file (.jtf), and replaces the device's firmware. It needs a
graphical display.

From a terminal, a script or a server without a display, veldup does the same
work, many devices at once: see 'veldup --help' and 'man veldup'.

Options:
  -h, --help    show this help
  --version     show the version
)";

constexpr const char* kNoDisplay = "vidudezoz: needs a graphical display, and none is set (DISPLAY, WAYLAND_DISPLAY); "
                                   "veldup does the same work from a terminal (veldup --help)\n";

bool IsSet(const char* value)
{
    // Null and empty count alike as unset.
    return value && *value;
}

// A Qt platform other than X11 or Wayland (offscreen, a framebuffer...)
// needs neither variable.
bool NeedsDisplayVariables(const EnvironmentReader& environment, int argc, const char* const* argv)
{
    // A -platform argument picks the platform on the command line, so the environment is not
    // consulted.
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "-platform")
            return false;
    const char* platform = environment("QT_QPA_PLATFORM");
    if (!IsSet(platform))
        return true;
    // Only the name before any colon counts: wayland-egl:opt gives wayland-egl, which still needs
    // a display variable, while offscreen needs none.
    const std::string_view name = std::string_view(platform).substr(0, std::string_view(platform).find(':'));
    return name == "xcb" || name.substr(0, 7) == "wayland";
}
} // namespace

std::optional<EarlyAnswer> AnswerBeforeWindows(int argc, const char* const* argv, const EnvironmentReader& environment)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h")
            return EarlyAnswer{0, kHelp, {}};
        // VZ_VERSION_TEXT must be a string literal, joined to the program name at compile time.
        if (argument == "--version")
            return EarlyAnswer{0, "vidudezoz " VZ_VERSION_TEXT "\n", {}};
    }
    // Either display variable is enough; with neither, the answer is exit status 1 with the
    // message on standard error.
    if (NeedsDisplayVariables(environment, argc, argv) && !IsSet(environment("DISPLAY")) &&
        !IsSet(environment("WAYLAND_DISPLAY")))
        return EarlyAnswer{1, {}, kNoDisplay};
    return std::nullopt;
}

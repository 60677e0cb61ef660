// Finding the application: its desktop entry in the XDG data folders, or an explicit path.
//
// The entry's Exec line is split by the desktop-entry quoting rules into a program and its arguments; nothing
// ever goes through a shell, so no character of a path or argument can change what runs.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace ov::protocol {

struct ApplicationEntry {
    std::string location;  // the desktop entry or the executable that named the program
    std::string name;  // the entry's Name, or the executable's file name
    // The Exec line split into words, field codes expanded or removed; `insertAt` is where the launch
    // arguments go (the position of the first file or URL field code, else the end).
    std::vector<std::string> command;
    size_t insertAt = 0;

    // The command with `arguments` placed where the entry wants files.
    std::vector<std::string> commandWithArguments(const std::vector<std::string>& arguments) const;
};

// $XDG_DATA_HOME (or ~/.local/share), then each absolute folder of $XDG_DATA_DIRS (or /usr/local/share and
// /usr/share), in that order of precedence.
std::vector<std::string> xdgDataDirectories();

// Looks for "<identifier>.desktop" under "applications/" of each data folder; the first one found decides
// (an entry that is hidden, not an application, or whose TryExec program is missing means "not installed").
std::optional<ApplicationEntry> findApplication(const std::string& bundleIdentifier, std::string* error);

// An explicit application path: a desktop entry file (".desktop") or an executable regular file.
std::optional<ApplicationEntry> applicationAtPath(const std::string& path, std::string* error);

// Reads a desktop entry's text. `location` is used for %k and messages.
std::optional<ApplicationEntry> parseDesktopEntry(const std::string& text, const std::string& location,
                                                  std::string* error);

// Splits an Exec value (after the desktop file's own string escapes are undone) into words, expanding %k, %c,
// %i and %%, dropping the deprecated codes, and marking where %f, %F, %u or %U stood. Refuses an unterminated
// quote, an unknown field code, a program given by a relative path with a slash, and an empty line.
std::optional<ApplicationEntry> splitExec(const std::string& exec, const std::string& name, const std::string& icon,
                                          const std::string& location, std::string* error);

}  // namespace ov::protocol

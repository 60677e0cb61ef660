// Handing the edited picture to other applications: applications found through their desktop entries (looked
// up by the reverse-domain identifier as the entry's name), the hand-over file written into a private folder of
// this process, and the command line an entry's Exec key makes for that file.
#pragma once
#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <vector>

namespace ov {

// The desktop entry "<identifier>.desktop" in the applications folders of $XDG_DATA_HOME and $XDG_DATA_DIRS (the
// first found wins, as the desktop does); none when no such entry exists or it is hidden.
std::optional<QString> OVDesktopEntryForIdentifier(const std::string& identifier);
// The first identifier of the list with a desktop entry, or none.
std::optional<std::string> OVFindExistingProgramID(const std::vector<std::string>& identifiers);

// The program and arguments of the entry's Exec key for one file (field codes %f %F %u %U become the file or
// its URL, %c the entry's name, %k its path, %% a percent sign; the others are dropped). Empty when the entry
// has no usable Exec key.
QStringList OVDesktopEntryCommandForFile(const QString& entryPath, const QString& file);
// Splits an Exec value into arguments with the desktop entry quoting rules; none for an unterminated quote.
std::optional<QStringList> OVSplitExecLine(const QString& exec);

// The private folder of this process's hand-over files (mode 0700, made on first use), or empty when it cannot
// be made.
QString OVHandOverDirectory();
// "<display name without extension>_edit.tiff" in the private folder; the name loses any folder separators.
QString OVHandOverFilePath(const QString& displayName);

// Starts the program of the entry for the file, detached. False when the entry gives no command or the program
// cannot be started.
bool OVOpenFileWithDesktopEntry(const QString& entryPath, const QString& file);

}  // namespace ov

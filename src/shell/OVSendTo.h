// Handing the edited picture to other applications: applications found through their desktop entries (looked
// up by the reverse-domain identifier as the entry's name), the hand-over file written into a private folder of
// this process, and the command line an entry's Exec key makes for that file.
#pragma once
#include <QString>
#include <QStringList>
#include <functional>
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

// The private folder of this process's hand-over files (mode 0700, made on first use, its name carrying this
// process's id), or empty when it cannot be made.
QString OVHandOverDirectory();
// "<display name without extension>_edit.tiff" in the private folder; the name loses any folder separators.
QString OVHandOverFilePath(const QString& displayName);

// An installed application that can be handed a file: its desktop file id ("org.gimp.GIMP.desktop"), its name
// and the entry's path.
struct OVApplicationEntry {
    QString id;
    QString name;
    QString path;
    QString icon;
};
// The applications whose desktop entries accept the MIME type ("image/tiff"): the MimeType keys of the entries
// in the applications folders, with the additions and removals of the mimeapps.list files; the default
// application first, then by name. Hidden, NoDisplay and entries without Exec or with a missing TryExec are left
// out. With `category` only entries in that category ("Graphics") count.
std::vector<OVApplicationEntry> OVApplicationsForMimeType(const QString& mimeType, const QString& category = {});

// Removes the hand-over folders of earlier runs of this user whose owning process is gone; a running instance's
// folder is kept.
void OVRemoveStaleHandOverFolders();

// Starts a program, watches it end, and tells `done` whether it started and ended well, with the reason when
// not ("No program “xdg-open” is installed.", "It ended with status 3."). `done` runs on the main thread.
void OVLaunchWatched(const QString& program, const QStringList& arguments,
                     std::function<void(bool ok, const QString& reason)> done);

// Starts the program of the entry for the file, detached. False when the entry gives no command or the program
// cannot be started.
bool OVOpenFileWithDesktopEntry(const QString& entryPath, const QString& file);

}  // namespace ov

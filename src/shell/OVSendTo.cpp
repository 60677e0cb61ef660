// Desktop entries, the private hand-over folder and launching an application with a file.
#include "shell/OVSendTo.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <set>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTextStream>
#include <QUrl>
#include <mutex>

namespace ov {

namespace {

// `leaf` below the user's base folder (`homeVariable`, else `homeFallback` under the home folder) and then below
// each system base folder (the colon-separated `dirsVariable`, else `dirsFallback`), from the most to the least
// important.
QStringList xdgPaths(const char* homeVariable, const char* homeFallback, const char* dirsVariable,
                     const char* dirsFallback, const QString& leaf) {
    // Finds installed applications through their desktop entries, builds the command that opens a
    // file in one, starts it, and provides a per-process folder for the files handed over. Lookups
    // walk the folders from the most to the least important, and both entries and association
    // lists go through the same group reader. A command is made by undoing the value escapes,
    // splitting the line into arguments and then filling in the field codes. The folder name
    // carries the process id, which the clean-up of stale folders reads back.
    QString home = qEnvironmentVariable(homeVariable);
    if (home.isEmpty()) home = QDir::homePath() + QLatin1String(homeFallback);
    // The user's folder goes first because callers let the earliest match win. With XDG_DATA_DIRS
    // set to "/a:/b" the application folders are the user's own, then /a/applications, then
    // /b/applications.
    QStringList paths{home + leaf};
    QString dirs = qEnvironmentVariable(dirsVariable);
    if (dirs.isEmpty()) dirs = QLatin1String(dirsFallback);
    for (const QString& dir : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) paths << dir + leaf;
    return paths;
}

QStringList applicationFolders() {
    return xdgPaths("XDG_DATA_HOME", "/.local/share", "XDG_DATA_DIRS", "/usr/local/share:/usr/share",
                    QStringLiteral("/applications"));
}

// The keys and values of one group ("[group]") of a desktop entry or mimeapps.list file; the first of a key that
// appears twice counts.
QMap<QString, QString> readGroup(const QString& path, const QString& group) {
    QMap<QString, QString> keys;
    QFile file(path);
    // A file that cannot be opened reads as an empty group, so callers need no separate check for
    // a missing list.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return keys;
    QTextStream in(&file);
    const QString header = QLatin1Char('[') + group + QLatin1Char(']');
    bool inGroup = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Any other header ends the group; should the same header come again, its keys are
            // added to those already read.
            inGroup = line == header;
            continue;
        }
        if (!inGroup) continue;
        const int eq = line.indexOf(QLatin1Char('='));
        // Skips lines without an equals sign and lines with nothing before it. A localised key
        // such as "Name[de]" is stored under that full name and so does not replace "Name".
        if (eq <= 0) continue;
        const QString key = line.left(eq).trimmed();
        if (!keys.contains(key)) keys.insert(key, line.mid(eq + 1).trimmed());
    }
    return keys;
}

// The [Desktop Entry] group's keys (unlocalised) of a desktop entry file.
QMap<QString, QString> readDesktopEntry(const QString& path) {
    return readGroup(path, QStringLiteral("Desktop Entry"));
}

// The general escapes of string values (\s \n \t \r \\).
QString unescapeValue(const QString& value) {
    QString out;
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        // A backslash at the very end has nothing to escape and is copied as it is.
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out += c;
            continue;
        }
        // Taking both characters at once matters: two backslashes followed by "s" become one
        // backslash and an "s", not a backslash and a space.
        const QChar n = value[++i];
        if (n == QLatin1Char('s')) out += QLatin1Char(' ');
        else if (n == QLatin1Char('n')) out += QLatin1Char('\n');
        else if (n == QLatin1Char('t')) out += QLatin1Char('\t');
        else if (n == QLatin1Char('r')) out += QLatin1Char('\r');
        else if (n == QLatin1Char('\\')) out += QLatin1Char('\\');
        else out += QLatin1Char('\\') + QString(n);  // not a string escape: left to the Exec quoting rules
    }
    return out;
}

}  // namespace

std::optional<QString> OVDesktopEntryForIdentifier(const std::string& identifier) {
    // The identifier must be a bare file name; a slash would let the lookup leave the applications
    // folder it is joined to.
    if (identifier.empty() || identifier.find('/') != std::string::npos) return std::nullopt;
    const QString name = QString::fromStdString(identifier) + QStringLiteral(".desktop");
    for (const QString& folder : applicationFolders()) {
        const QString path = folder + QLatin1Char('/') + name;
        if (!QFileInfo(path).isFile()) continue;
        // The first entry of that name decides, even when it hides the application.
        const auto keys = readDesktopEntry(path);
        // Stopping here, instead of trying the next folder, lets a user's entry hide a system
        // entry of the same name.
        if (keys.value(QStringLiteral("Hidden")) == QStringLiteral("true")) return std::nullopt;
        return path;
    }
    return std::nullopt;
}

std::optional<std::string> OVFindExistingProgramID(const std::vector<std::string>& identifiers) {
    // The order of the identifiers is the order of preference: the first one installed is
    // returned.
    for (const std::string& id : identifiers)
        if (OVDesktopEntryForIdentifier(id)) return id;
    return std::nullopt;
}

std::optional<QStringList> OVSplitExecLine(const QString& exec) {
    QStringList args;
    QString current;
    // hasArg tells an empty quoted argument from no argument at all: app "my file" "" gives three
    // arguments, the last one empty, while a run of spaces adds none.
    bool inQuotes = false, hasArg = false;
    for (int i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (inQuotes) {
            if (c == QLatin1Char('"')) {
                inQuotes = false;
            } else if (c == QLatin1Char('\\') && i + 1 < exec.size() &&
                       QStringLiteral("\"`$\\").contains(exec[i + 1])) {
                // Within quotes a backslash escapes a quote, backquote, dollar sign or backslash,
                // and stays literal before other characters. Outside quotes it is an ordinary
                // character.
                current += exec[++i];
            } else {
                current += c;
            }
        } else if (c == QLatin1Char('"')) {
            inQuotes = true;
            hasArg = true;
        } else if (c.isSpace()) {
            if (hasArg) args << current;
            current.clear();
            hasArg = false;
        } else {
            current += c;
            hasArg = true;
        }
    }
    // A quote left open makes the whole line invalid, which differs from the empty list returned
    // for an empty line.
    if (inQuotes) return std::nullopt;
    if (hasArg) args << current;
    return args;
}

QStringList OVDesktopEntryCommandForFile(const QString& entryPath, const QString& file) {
    const auto keys = readDesktopEntry(entryPath);
    // The value escapes must be undone before the quoting is read, as they are the outer layer.
    // The file name is put in after the split, so its spaces and quotes cannot break it into
    // several arguments.
    const QString exec = unescapeValue(keys.value(QStringLiteral("Exec")));
    const auto split = OVSplitExecLine(exec);
    if (!split || split->isEmpty()) return {};
    const QString url = QUrl::fromLocalFile(file).toString();
    QStringList command;
    for (const QString& arg : *split) {
        // A field code standing alone may expand to nothing; inside an argument it is replaced in place.
        if (arg == QStringLiteral("%f") || arg == QStringLiteral("%F")) {
            command << file;
            continue;
        }
        if (arg == QStringLiteral("%u") || arg == QStringLiteral("%U")) {
            command << url;
            continue;
        }
        // No icon is passed on, so the argument is dropped whole instead of leaving an empty one.
        if (arg == QStringLiteral("%i")) continue;
        QString out;
        for (int i = 0; i < arg.size(); ++i) {
            if (arg[i] != QLatin1Char('%') || i + 1 == arg.size()) {
                out += arg[i];
                continue;
            }
            // "--open=%f" with /tmp/a.tiff becomes the single argument "--open=/tmp/a.tiff", and
            // "%%" becomes "%". Codes not listed below vanish with their percent sign.
            const QChar code = arg[++i];
            if (code == QLatin1Char('%')) out += QLatin1Char('%');
            else if (code == QLatin1Char('f') || code == QLatin1Char('F')) out += file;
            else if (code == QLatin1Char('u') || code == QLatin1Char('U')) out += url;
            else if (code == QLatin1Char('c')) out += keys.value(QStringLiteral("Name"));
            else if (code == QLatin1Char('k')) out += entryPath;
        }
        command << out;
    }
    // Without a program name there is nothing to start, and an empty list tells the callers so.
    if (command.isEmpty() || command.first().isEmpty()) return {};
    return command;
}

namespace {

// The base of the hand-over folders: the user's runtime folder, or the temporary folder.
QString handOverBase() {
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // The variable may name a folder that is gone or cannot be written to, so a value alone is not
    // enough to use it.
    if (base.isEmpty() || !QFileInfo(base).isDir() || !QFileInfo(base).isWritable()) base = QDir::tempPath();
    return base;
}

// Both the making and the clean-up of folders use this prefix, so they must keep sharing it.
const QString kHandOverPrefix = QStringLiteral("crestel-handover-");

// The config and data folders holding mimeapps.list, from the most to the least important.
QStringList mimeappsLists() {
    QStringList lists =
        xdgPaths("XDG_CONFIG_HOME", "/.config", "XDG_CONFIG_DIRS", "/etc/xdg", QStringLiteral("/mimeapps.list"));
    // The configuration folders come before the data folders, which makes an association in the
    // former outrank one in the latter.
    for (const QString& folder : applicationFolders()) lists << folder + QStringLiteral("/mimeapps.list");
    return lists;
}

// One group's value for a MIME type in a mimeapps.list ("a.desktop;b.desktop;").
QStringList mimeappsValue(const QString& path, const QString& group, const QString& mimeType) {
    return readGroup(path, group).value(mimeType).split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

// Signal 0 delivers nothing and just tests that the process exists; EPERM means it exists but
// belongs to someone else. Zero and negative ids are ruled out first because kill takes them as
// process groups.
bool processIsRunning(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

}  // namespace

std::vector<OVApplicationEntry> OVApplicationsForMimeType(const QString& mimeType, const QString& category) {
    // Every entry by its desktop file id; the first folder that has an id decides for it.
    std::map<QString, QString> entries;
    for (const QString& folder : applicationFolders()) {
        const QDir root(folder);
        if (!root.exists()) continue;
        // Subfolders are walked with an explicit stack, since an entry may lie below the
        // applications folder.
        QStringList stack{folder};
        while (!stack.isEmpty()) {
            const QDir dir(stack.takeLast());
            for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
                if (info.isDir()) {
                    stack << info.filePath();
                } else if (info.suffix() == QStringLiteral("desktop")) {
                    QString id = root.relativeFilePath(info.filePath());
                    // A file at kde/viewer.desktop has the id kde-viewer.desktop, the form in
                    // which the association lists name it.
                    id.replace(QLatin1Char('/'), QLatin1Char('-'));
                    // emplace leaves an existing id alone, which is how the more important folder
                    // keeps its entry.
                    entries.emplace(id, info.filePath());
                }
            }
        }
    }
    // Candidates start with the entries that declare the type themselves; the association lists
    // then add to and take from this set.
    std::set<QString> accepting;
    std::map<QString, QMap<QString, QString>> keysOf;
    for (const auto& [id, path] : entries) {
        auto keys = readDesktopEntry(path);
        if (keys.value(QStringLiteral("MimeType")).split(QLatin1Char(';'), Qt::SkipEmptyParts).contains(mimeType))
            accepting.insert(id);
        keysOf.emplace(id, std::move(keys));
    }
    // The lists from the least important up, so that a more important one has the last word.
    const QStringList lists = mimeappsLists();
    QString defaultId;
    for (auto it = lists.crbegin(); it != lists.crend(); ++it) {
        // Within one list additions come before removals, so an id named in both ends up removed.
        // A more important list, handled later, can still add it back.
        for (const QString& id : mimeappsValue(*it, QStringLiteral("Added Associations"), mimeType))
            accepting.insert(id.trimmed());
        for (const QString& id : mimeappsValue(*it, QStringLiteral("Removed Associations"), mimeType))
            accepting.erase(id.trimmed());
        const QStringList defaults = mimeappsValue(*it, QStringLiteral("Default Applications"), mimeType);
        // Each later list that names a default replaces the earlier choice. The default affects
        // the sorting below and does not add an application by itself.
        if (!defaults.isEmpty()) defaultId = defaults.first().trimmed();
    }
    std::vector<OVApplicationEntry> out;
    for (const QString& id : accepting) {
        const auto keys = keysOf.find(id);
        if (keys == keysOf.end()) continue;  // named by a list, not installed
        const auto& k = keys->second;
        if (k.value(QStringLiteral("Type")) != QStringLiteral("Application")) continue;
        if (k.value(QStringLiteral("Hidden")) == QStringLiteral("true") ||
            k.value(QStringLiteral("NoDisplay")) == QStringLiteral("true"))
            continue;
        // The path is a placeholder: the call just checks that the entry yields a command, and
        // nothing is started.
        if (OVDesktopEntryCommandForFile(entries[id], QStringLiteral("/f")).isEmpty()) continue;
        const QString tryExec = k.value(QStringLiteral("TryExec"));
        // TryExec may be a bare name to search for in PATH or a path to an executable, so both are
        // tried before the entry is dropped.
        if (!tryExec.isEmpty() && QStandardPaths::findExecutable(tryExec).isEmpty() &&
            !QFileInfo(tryExec).isExecutable())
            continue;
        if (!category.isEmpty() &&
            !k.value(QStringLiteral("Categories")).split(QLatin1Char(';'), Qt::SkipEmptyParts).contains(category))
            continue;
        out.push_back(
            {id, unescapeValue(k.value(QStringLiteral("Name"), id)), entries[id], k.value(QStringLiteral("Icon"))});
    }
    // The default application comes first and the rest follow by name in the user's locale. Equal
    // names keep the order of their ids, because the candidates came from a sorted set.
    std::stable_sort(out.begin(), out.end(), [&](const OVApplicationEntry& a, const OVApplicationEntry& b) {
        if ((a.id == defaultId) != (b.id == defaultId)) return a.id == defaultId;
        return QString::localeAwareCompare(a.name, b.name) < 0;
    });
    return out;
}

void OVRemoveStaleHandOverFolders() {
    const QDir base(handOverBase());
    for (const QFileInfo& info : base.entryInfoList({kHandOverPrefix + QStringLiteral("*")}, QDir::Dirs)) {
        // "crestel-handover-<pid>-XXXXXX": a folder without the owner's id is left alone.
        const QStringList parts = info.fileName().mid(kHandOverPrefix.size()).split(QLatin1Char('-'));
        bool isNumber = false;
        // The prefix is cut off before the split, so its own hyphens do not count: "1234-ab12CD"
        // gives two parts and process id 1234.
        const long pid = parts.size() == 2 ? parts[0].toLong(&isNumber) : 0;
        // A process id taken over by another program looks alive, so that folder stays until a
        // later run.
        if (!isNumber || pid == long(::getpid()) || processIsRunning(pid_t(pid))) continue;
        struct stat st {};
        const QByteArray path = QFile::encodeName(info.filePath());
        // lstat looks at the entry itself, so a symbolic link is not taken for a folder, and
        // folders of other users are passed over.
        if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
        std::error_code ec;
        // The error code overload reports a failed removal without throwing, and the loop goes on
        // with the next folder.
        std::filesystem::remove_all(std::filesystem::path(path.toStdString()), ec);
    }
}

void OVLaunchWatched(const QString& program, const QStringList& arguments,
                     std::function<void(bool ok, const QString& reason)> done) {
    // Here done is called before this function returns; after a start it is called from the
    // process's signals. Callers must be ready for both.
    if (QStandardPaths::findExecutable(program).isEmpty() && !QFileInfo(program).isExecutable()) {
        done(false, QStringLiteral("No program “%1” is installed.").arg(program));
        return;
    }
    // Not parented: the program goes on when the window closes, and the watcher goes with its end.
    auto* process = new QProcess();
    process->setProgram(program);
    process->setArguments(arguments);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    // Both handlers share this flag, so done is called once whichever signal arrives first.
    auto finished = std::make_shared<bool>(false);
    QObject::connect(process, &QProcess::errorOccurred, process, [process, done, finished](QProcess::ProcessError e) {
        // Other errors are left to the finished handler: a crash, for one, raises both signals and
        // is reported there.
        if (e != QProcess::FailedToStart || *finished) return;
        *finished = true;
        done(false, process->errorString());
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::finished, process,
                     [process, done, finished](int code, QProcess::ExitStatus status) {
                         if (*finished) return;
                         *finished = true;
                         // The exit code means something only after a normal exit, so the exit
                         // status is tested first.
                         if (status != QProcess::NormalExit) done(false, QStringLiteral("It stopped unexpectedly."));
                         else if (code != 0) done(false, QStringLiteral("It ended with status %1.").arg(code));
                         else done(true, QString());
                         // The process is still emitting this signal, so its deletion waits for
                         // the event loop.
                         process->deleteLater();
                     });
    process->start();
}

QString OVHandOverDirectory() {
    static std::mutex mutex;
    static QString directory;
    std::lock_guard lock(mutex);
    // The remembered folder is checked again on each call, as it may have been removed meanwhile;
    // a new one is then made. The lock keeps two threads from making one each.
    if (!directory.isEmpty() && QFileInfo(directory).isDir()) return directory;
    // The owner's process id in the name lets a later run tell a running instance's folder from a stale one.
    QByteArray pattern = QFile::encodeName(handOverBase() + QLatin1Char('/') + kHandOverPrefix +
                                           QString::number(::getpid()) + QStringLiteral("-XXXXXX"));
    // mkdtemp makes a new folder only this user can enter (0700), under a name nobody could reserve beforehand.
    if (!mkdtemp(pattern.data())) return {};
    // mkdtemp has written the chosen name over the X characters in the pattern. After a failure
    // nothing is remembered, so the next call tries again.
    directory = QFile::decodeName(pattern);
    return directory;
}

QString OVHandOverFilePath(const QString& displayName) {
    const QString dir = OVHandOverDirectory();
    if (dir.isEmpty()) return {};
    // Only the last suffix is dropped: "a.b.nef" becomes "a.b_edit.tiff". A name that leaves
    // nothing usable becomes "Untitled_edit.tiff".
    QString base = QFileInfo(displayName).completeBaseName();
    base.replace(QLatin1Char('/'), QLatin1Char('_'));
    if (base.isEmpty() || base == QStringLiteral(".") || base == QStringLiteral(".."))
        base = QStringLiteral("Untitled");
    return dir + QLatin1Char('/') + base + QStringLiteral("_edit.tiff");
}

bool OVOpenFileWithDesktopEntry(const QString& entryPath, const QString& file) {
    QStringList command = OVDesktopEntryCommandForFile(entryPath, file);
    if (command.isEmpty()) return false;
    const QString program = command.takeFirst();
    // The program runs detached, so true means that it started and says nothing of how it ends;
    // OVLaunchWatched reports the end as well.
    return QProcess::startDetached(program, command);
}

}  // namespace ov

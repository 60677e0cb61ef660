// Desktop entries, the private hand-over folder and launching an application with a file.
#include "shell/OVSendTo.h"

#include <sys/stat.h>
#include <unistd.h>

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

QStringList applicationFolders() {
    QStringList folders;
    QString home = qEnvironmentVariable("XDG_DATA_HOME");
    if (home.isEmpty()) home = QDir::homePath() + QStringLiteral("/.local/share");
    folders << home + QStringLiteral("/applications");
    QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dirs.isEmpty()) dirs = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString& dir : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        folders << dir + QStringLiteral("/applications");
    return folders;
}

// The [Desktop Entry] group's keys (unlocalised) of a desktop entry file.
QMap<QString, QString> readDesktopEntry(const QString& path) {
    QMap<QString, QString> keys;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return keys;
    QTextStream in(&file);
    bool inGroup = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        if (line.startsWith(QLatin1Char('['))) {
            inGroup = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        if (!inGroup) continue;
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0) continue;
        const QString key = line.left(eq).trimmed();
        if (!keys.contains(key)) keys.insert(key, line.mid(eq + 1).trimmed());
    }
    return keys;
}

// The general escapes of string values (\s \n \t \r \\).
QString unescapeValue(const QString& value) {
    QString out;
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out += c;
            continue;
        }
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
    if (identifier.empty() || identifier.find('/') != std::string::npos) return std::nullopt;
    const QString name = QString::fromStdString(identifier) + QStringLiteral(".desktop");
    for (const QString& folder : applicationFolders()) {
        const QString path = folder + QLatin1Char('/') + name;
        if (!QFileInfo(path).isFile()) continue;
        // The first entry of that name decides, even when it hides the application.
        const auto keys = readDesktopEntry(path);
        if (keys.value(QStringLiteral("Hidden")) == QStringLiteral("true")) return std::nullopt;
        return path;
    }
    return std::nullopt;
}

std::optional<std::string> OVFindExistingProgramID(const std::vector<std::string>& identifiers) {
    for (const std::string& id : identifiers)
        if (OVDesktopEntryForIdentifier(id)) return id;
    return std::nullopt;
}

std::optional<QStringList> OVSplitExecLine(const QString& exec) {
    QStringList args;
    QString current;
    bool inQuotes = false, hasArg = false;
    for (int i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (inQuotes) {
            if (c == QLatin1Char('"')) {
                inQuotes = false;
            } else if (c == QLatin1Char('\\') && i + 1 < exec.size() &&
                       QStringLiteral("\"`$\\").contains(exec[i + 1])) {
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
    if (inQuotes) return std::nullopt;
    if (hasArg) args << current;
    return args;
}

QStringList OVDesktopEntryCommandForFile(const QString& entryPath, const QString& file) {
    const auto keys = readDesktopEntry(entryPath);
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
        if (arg == QStringLiteral("%i")) continue;
        QString out;
        for (int i = 0; i < arg.size(); ++i) {
            if (arg[i] != QLatin1Char('%') || i + 1 == arg.size()) {
                out += arg[i];
                continue;
            }
            const QChar code = arg[++i];
            if (code == QLatin1Char('%')) out += QLatin1Char('%');
            else if (code == QLatin1Char('f') || code == QLatin1Char('F')) out += file;
            else if (code == QLatin1Char('u') || code == QLatin1Char('U')) out += url;
            else if (code == QLatin1Char('c')) out += keys.value(QStringLiteral("Name"));
            else if (code == QLatin1Char('k')) out += entryPath;
        }
        command << out;
    }
    if (command.isEmpty() || command.first().isEmpty()) return {};
    return command;
}

QString OVHandOverDirectory() {
    static std::mutex mutex;
    static QString directory;
    std::lock_guard lock(mutex);
    if (!directory.isEmpty() && QFileInfo(directory).isDir()) return directory;
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty() || !QFileInfo(base).isDir() || !QFileInfo(base).isWritable()) base = QDir::tempPath();
    QByteArray pattern = QFile::encodeName(base + QStringLiteral("/crestel-handover-XXXXXX"));
    // mkdtemp makes a new folder only this user can enter (0700), under a name nobody could reserve beforehand.
    if (!mkdtemp(pattern.data())) return {};
    directory = QFile::decodeName(pattern);
    return directory;
}

QString OVHandOverFilePath(const QString& displayName) {
    const QString dir = OVHandOverDirectory();
    if (dir.isEmpty()) return {};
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
    return QProcess::startDetached(program, command);
}

}  // namespace ov

// Local forms of the services framework's network-facing parts: a statistics record in memory, the host plug-in
// installer, no-ops otherwise.
#include "services/OVLocalServices.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMessageBox>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <optional>

#include "foundation/OVPaths.h"
#include "protocol/ExchangeFiles.h"
#include "protocol/PluginProtocol.h"

namespace ov {

namespace {

// Usage events become text lines in one mutex-guarded record shared by the whole process, and the
// launch tab's closure sits in a second guarded state. The installer works for the current user:
// startForWindow hands the running program's path to install, which writes a desktop entry first
// and then copies a GIMP filter if one lies beside the program. The outcome travels back in a
// Result whose message goes to standard error and, when there is a window, into an alert. Files
// are put in place through atomic writes, so the order of the two steps decides what remains after
// a failure.
struct StatisticsRecord {
    std::mutex mutex;
    std::deque<std::string> events;
    std::string buildType;
};

// Allocated once and not deleted, so the mutex and the lines stay usable even while other static
// objects are being destroyed at exit. The first call creates it, and the language makes that
// creation thread-safe.
StatisticsRecord& record() {
    static StatisticsRecord* r = new StatisticsRecord();
    return *r;
}

// Appends first and trims afterwards: with 1000 lines held, the next one makes 1001 and the oldest
// is dropped. It takes the record's mutex itself, so a caller must not already hold it.
void note(std::string event) {
    StatisticsRecord& r = record();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.events.push_back(std::move(event));
    while (r.events.size() > OVStatistics::kMaxRecordedEvents) r.events.pop_front();
}

struct LaunchTabState {
    std::mutex mutex;
    OVLaunchTab::ImagePrepareBlock block;
};

LaunchTabState& launchTab() {
    static LaunchTabState* s = new LaunchTabState();
    return *s;
}

}  // namespace

void OVStatistics::startWithBuildType(const std::string& buildType) {
    {
        // The inner block ends the lock before note runs. The mutex is not recursive, so calling
        // note with it still held would deadlock.
        std::lock_guard<std::mutex> lock(record().mutex);
        record().buildType = buildType;
    }
    note("startWithBuildType " + buildType);
}
void OVStatistics::openedInPluginMode() { note("openedInPluginMode"); }
void OVStatistics::imageDidLoad() { note("imageDidLoad"); }
void OVStatistics::imageWasSaved() { note("imageWasSaved"); }
void OVStatistics::openIn(int64_t targetCode) { note("openIn " + std::to_string(targetCode)); }
void OVStatistics::shareTo(int64_t targetCode) { note("shareTo " + std::to_string(targetCode)); }
void OVStatistics::shareToSharingService(const std::string& serviceName) {
    note("shareToSharingService " + serviceName);
}

std::vector<std::string> OVStatistics::recordedEvents() {
    std::lock_guard<std::mutex> lock(record().mutex);
    // The copy is built before the lock is released, so the caller gets a consistent snapshot that
    // later events do not change.
    return {record().events.begin(), record().events.end()};
}

std::string OVStatistics::buildType() {
    std::lock_guard<std::mutex> lock(record().mutex);
    return record().buildType;
}

// Empties the lines but leaves the build type as it was.
void OVStatistics::clearRecordedEvents() {
    std::lock_guard<std::mutex> lock(record().mutex);
    record().events.clear();
}

void OVPushNotification::start(const std::string&) {}
void OVPushNotification::sendStatsWithToken(const std::string&) {}
void OVPushNotification::handleNotification(const std::string&) {}
void OVPushNotification::deliveredNotification(const std::string&) {}

void OVLaunchTab::start() {}
void OVLaunchTab::setLaunchTabButton(QAbstractButton*) {}
void OVLaunchTab::showLaunchTabWindow(QWidget*) {}
void OVLaunchTab::setImagePrepareBlock(ImagePrepareBlock block) {
    std::lock_guard<std::mutex> lock(launchTab().mutex);
    // Replaces whatever closure was there. Handing over an empty one makes hasImagePrepareBlock
    // return false again.
    launchTab().block = std::move(block);
}
bool OVLaunchTab::hasImagePrepareBlock() {
    std::lock_guard<std::mutex> lock(launchTab().mutex);
    return bool(launchTab().block);
}

void OVNewsScreen::preloadNewsAndShow(bool) {}

OVSPluginsInstallWindow::OVSPluginsInstallWindow(std::string applicationName, std::string pluginAppName,
                                                 std::string applicationUUID)
    : applicationName_(std::move(applicationName)),
      pluginAppName_(std::move(pluginAppName)),
      applicationUUID_(std::move(applicationUUID)) {}

bool OVSPluginsInstallWindow::checkIfNeedsForApplicationWithName(const std::string&, const std::string&,
                                                                 const std::string&, QWidget*) {
    return false;
}

namespace {

namespace fs = std::filesystem;

constexpr const char* kGimpPluginName = "crestel-gimp";

// A word of a desktop entry's Exec line: quoted (no field code is read inside quotes), with the characters the
// quoting reserves escaped, then the entry file's own escaping of backslashes.
std::string execWord(const std::string& word) {
    // First pass, for the Exec quoting: /opt/a$b becomes "/opt/a\$b", with the quotes as part of
    // the result.
    std::string quoted = "\"";
    for (char c : word) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    // Second pass, for the entry file's string escaping: it doubles the backslashes of the first,
    // so "/opt/a\$b" becomes "/opt/a\\$b". One backslash in the path therefore ends up as four.
    std::string escaped;
    for (char c : quoted) {
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// A value of the entry: no line breaks can end it early.
std::string entryValue(const std::string& text) {
    // A real line break becomes a backslash and a letter, since the file is read line by line.
    // Backslashes pass through unchanged, so the result of execWord is not escaped a second time.
    std::string out;
    for (char c : text) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

// For /opt/x/bin/app this tries /opt/x/lib/gimp/2.0/plug-ins and then /opt/x/gimp-plug-ins, and
// the first match wins. The ".." is resolved in the text of the path, without following symbolic
// links.
std::optional<fs::path> builtGimpPlugin(const fs::path& executable) {
    const fs::path dir = executable.parent_path();
    for (const fs::path& folder : {dir / ".." / "lib" / "gimp" / "2.0" / "plug-ins", dir / ".." / "gimp-plug-ins"}) {
        const fs::path candidate = (folder / kGimpPluginName / kGimpPluginName).lexically_normal();
        // With an error code, a missing or unreadable folder counts as "not here" and does not
        // throw.
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// Copies the program into place atomically (the old copy stays whole until the new one is complete).
bool copyProgram(const fs::path& from, const fs::path& to, std::string* error) {
    // The program is held in memory as a whole; the size argument works out to 536,870,912 bytes,
    // or 512 MiB.
    auto bytes = protocol::readFile(from.string(), error, size_t(512) << 20);
    if (!bytes) return false;
    auto writer = protocol::AtomicFileWriter::begin(to.string(), error);
    if (!writer || !writer->write(bytes->data(), bytes->size(), error)) return false;
    // The mode is set on the open descriptor before commit, so the program is already executable
    // when it appears under its final name. Unlike a mode given at creation, fchmod is not reduced
    // by the umask.
    if (::fchmod(writer->fd(), 0755) != 0) {
        *error = std::string("cannot make ") + to.string() + " executable";
        return false;
    }
    return writer->commit(error);
}

}  // namespace

std::string OVSPluginsInstallWindow::gimpPluginFolder() {
    // Only an absolute path counts; an empty or relative value falls through to the default
    // folder.
    if (const char* gimp = std::getenv("GIMP2_DIRECTORY"); gimp && gimp[0] == '/')
        return (fs::path(gimp) / "plug-ins").string();
    return (OVPaths::configHomeDirectory() / "GIMP" / "2.10" / "plug-ins").string();
}

std::string OVSPluginsInstallWindow::desktopEntryText(const std::string& applicationName,
                                                      const std::string& executable) {
    // The program's path is quoted before line breaks are replaced, and %f stays outside the
    // quotes so that the launcher puts the chosen file there.
    return "[Desktop Entry]\nType=Application\nName=" + entryValue(applicationName) +
           "\nComment=Make photographs clearer, more detailed and more contrasty\nExec=" +
           entryValue(execWord(executable)) + " %f\nIcon=" + protocol::kBundleIdentifier +
           "\nTerminal=false\nCategories=Graphics;Photography;\n"
           "MimeType=image/jpeg;image/tiff;image/png;application/x-crestel-ovd;\nX-Crestel-BundleIdentifier=" +
           protocol::kBundleIdentifier + "\n";
}

// The desktop entry is required, the GIMP filter optional. If copying a found filter fails, ok
// stays false but the entry remains on disk and desktopEntry names it.
OVSPluginsInstallWindow::Result OVSPluginsInstallWindow::install(const std::string& executable) const {
    Result r;
    std::string error;
    std::error_code ec;
    std::vector<std::string> done;

    const fs::path applications = OVPaths::dataHomeDirectory() / "applications";
    const fs::path entry = applications / (std::string(protocol::kBundleIdentifier) + ".desktop");
    fs::create_directories(applications, ec);
    // A folder error skips the write, so the message takes its text from ec when that is set and
    // from the writer otherwise.
    if (ec || !protocol::writeFileAtomically(entry.string(), desktopEntryText(applicationName_, executable), &error)) {
        r.message = "The desktop entry cannot be written to " + entry.string() + ": " + (ec ? ec.message() : error);
        return r;
    }
    r.desktopEntry = entry.string();
    done.push_back("Host programs and the bridges now start " + applicationName_ + " through " + entry.string() + ".");

    if (auto plugin = builtGimpPlugin(executable)) {
        const fs::path folder = fs::path(gimpPluginFolder()) / kGimpPluginName;
        fs::create_directories(folder, ec);
        const fs::path target = folder / kGimpPluginName;
        if (ec || !copyProgram(*plugin, target, &error)) {
            // The first line of done tells of the entry already written, so the user learns what
            // succeeded as well as what failed.
            r.message = done.front() + "\nThe GIMP filter cannot be installed in " + folder.string() + ": " +
                        (ec ? ec.message() : error);
            return r;
        }
        r.gimpPlugin = target.string();
        done.push_back("The GIMP filter is installed in " + folder.string() +
                       ": restart GIMP and find it as Filters ▸ Enhance ▸ " + applicationName_ + "….");
    } else {
        // Finding no filter is reported but still counts as success.
        done.push_back("No GIMP filter was found beside " + applicationName_ + " to install.");
    }
    r.ok = true;
    for (const std::string& line : done) r.message += (r.message.empty() ? "" : "\n") + line;
    return r;
}

// Needs the application object, which supplies the program's path. The installation finishes
// before the alert opens, and exec then blocks until the alert is dismissed.
void OVSPluginsInstallWindow::startForWindow(QWidget* window) {
    const Result r = install(QCoreApplication::applicationFilePath().toStdString());
    std::fprintf(stderr, "%s\n", r.message.c_str());
    if (!window) return;
    QMessageBox box(r.ok ? QMessageBox::Information : QMessageBox::Warning,
                    QString::fromStdString(r.ok ? "Plug-ins installed" : "Plug-ins cannot be installed"),
                    QString::fromStdString(r.message), QMessageBox::Ok, window);
    box.setObjectName("pluginsInstallAlert");
    box.exec();
}

}  // namespace ov

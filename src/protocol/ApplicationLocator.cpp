// Finding the application through its desktop entry or an explicit path.
#include "protocol/ApplicationLocator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "protocol/ExchangeFiles.h"

namespace ov::protocol {

namespace {

// Turns a desktop entry or a plain executable into the command words that would start the
// application; nothing is launched here. findApplication searches the XDG data folders by
// identifier and applicationAtPath takes a path, and both hand entries to readDesktopEntry. From
// there parseDesktopEntry picks and checks the keys of the main group, and splitExec breaks the
// Exec value into words. The resulting ApplicationEntry also records insertAt, the place where
// commandWithArguments later puts its arguments. Failures return an empty result, with a message
// when the caller passed a string for it.
bool fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

bool isExecutableFile(const std::string& path) {
    struct stat st;
    // stat follows links, so a link to a program counts. The regular file test is needed because
    // folders usually carry execute permission too.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A program named without a slash is looked up in $PATH, as the launcher will.
bool programExists(const std::string& program) {
    if (program.find('/') != std::string::npos) return isExecutableFile(program);
    const char* path = std::getenv("PATH");
    // Only an unset PATH gets the default list. One that is set but empty yields a single empty
    // element, which means the current folder.
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // The comparison includes the end so that an empty last element is seen: in "/bin:" the second
    // round starts at 5, equal to the size, and looks in the current folder.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (dir.empty()) dir = ".";
        if (isExecutableFile(dir + "/" + program)) return true;
        start = end + 1;
    }
    return false;
}

// The string escapes of a desktop entry value: \s \n \t \r \\ (others stay as written).
std::string unescapeValue(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        char c = value[++i];
        switch (c) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            default:
                // Both characters are kept because Exec has a second layer of escapes: \" must
                // reach splitExec unchanged to stand for a quote inside a quoted word.
                out += '\\';
                out += c;
        }
    }
    return out;
}

std::string fileName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::vector<std::string> ApplicationEntry::commandWithArguments(const std::vector<std::string>& arguments) const {
    // Limited to the command's length, since an iterator past the end would be undefined. Example:
    // {app, --open, --new} with insertAt 2 and the argument a.txt gives app --open a.txt --new.
    const size_t at = std::min(insertAt, command.size());
    std::vector<std::string> out(command.begin(), command.begin() + std::ptrdiff_t(at));
    out.insert(out.end(), arguments.begin(), arguments.end());
    out.insert(out.end(), command.begin() + std::ptrdiff_t(at), command.end());
    return out;
}

std::vector<std::string> xdgDataDirectories() {
    // The order is the order of precedence: the user's own folder comes before the system ones,
    // and findApplication stops at the first match.
    std::vector<std::string> dirs;
    const char* home = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is treated as unset, which leads to the folder under HOME. If that
    // is not absolute either, the list holds only the shared folders.
    if (home && home[0] == '/') {
        dirs.emplace_back(home);
    } else if (const char* h = std::getenv("HOME"); h && h[0] == '/') {
        dirs.push_back(std::string(h) + "/.local/share");
    }
    const char* list = std::getenv("XDG_DATA_DIRS");
    // Unlike PATH above, an empty variable counts as unset here and gets the default folders.
    std::string all = list && list[0] ? list : "/usr/local/share:/usr/share";
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        std::string dir = all.substr(start, end - start);
        if (!dir.empty() && dir[0] == '/') dirs.push_back(dir);  // relative entries are invalid and skipped
        start = end + 1;
    }
    return dirs;
}

std::optional<ApplicationEntry> splitExec(const std::string& exec, const std::string& name, const std::string& icon,
                                          const std::string& location, std::string* error) {
    ApplicationEntry entry;
    entry.location = location;
    entry.name = name;
    // Kept apart from insertAt, because any index, 0 included, can be a real position.
    bool insertFound = false;
    std::string word;
    // Tells an empty word from no word: in app "" x the quotes set it, so the empty argument
    // survives as the second of three words.
    bool inWord = false;
    for (size_t i = 0; i < exec.size(); ++i) {
        char c = exec[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) entry.command.push_back(word);
            word.clear();
            inWord = false;
            continue;
        }
        if (c == '"') {
            // Quoted: everything literal up to the closing quote; \" \` \$ \\ stand for the second character.
            inWord = true;
            // Blanks and field codes are plain text in here. The word stays open after the closing
            // quote, so foo"bar baz" gives the single word foobar baz.
            for (++i;; ++i) {
                if (i >= exec.size()) {
                    fail(error, location + ": unterminated quote in Exec");
                    return std::nullopt;
                }
                if (exec[i] == '"') break;
                // Skips the backslash so that the next line appends the character after it. Before
                // any other character the backslash itself is kept.
                if (exec[i] == '\\' && i + 1 < exec.size() && std::strchr("\"`$\\", exec[i + 1])) ++i;
                word += exec[i];
            }
            continue;
        }
        if (c == '%') {
            if (i + 1 >= exec.size()) {
                fail(error, location + ": Exec ends with a lone %");
                return std::nullopt;
            }
            char code = exec[++i];
            switch (code) {
                case '%':
                    word += '%';
                    inWord = true;
                    break;
                case 'f':
                case 'F':
                case 'u':
                case 'U':
                    // Arguments are inserted as whole words, so a code glued to preceding text, as
                    // in --file=%f, cannot be honoured and is refused.
                    if (inWord) {
                        fail(error, location + ": a file field code inside a word");
                        return std::nullopt;
                    }
                    // Only the position is stored and no word is added: app --open %f --new gives
                    // three words and insertAt 2. Further file codes are dropped, so the arguments
                    // appear once.
                    if (!insertFound) {
                        entry.insertAt = entry.command.size();
                        insertFound = true;
                    }
                    break;
                case 'k':
                    // The path joins the current word after splitting, so blanks in it do not
                    // break it into several arguments. The name for %c is treated likewise.
                    word += location;
                    inWord = true;
                    break;
                case 'c':
                    word += name;
                    inWord = true;
                    break;
                case 'i':
                    // Stands for two separate words, or for none when the entry has no icon.
                    if (!icon.empty()) {
                        entry.command.emplace_back("--icon");
                        entry.command.push_back(icon);
                    }
                    break;
                case 'd':
                case 'D':
                case 'n':
                case 'N':
                case 'v':
                case 'm':
                    break;  // deprecated: dropped
                default:
                    fail(error, location + ": unknown field code %" + std::string(1, code) + " in Exec");
                    return std::nullopt;
            }
            continue;
        }
        word += c;
        inWord = true;
    }
    if (inWord) entry.command.push_back(word);
    // The second test catches a command that starts with "", which yields a word but no program.
    if (entry.command.empty() || entry.command[0].empty()) {
        fail(error, location + ": Exec names no program");
        return std::nullopt;
    }
    const std::string& program = entry.command[0];
    // A bare name is left for the $PATH search and an absolute path is exact, but bin/app would
    // depend on the folder the launcher runs in.
    if (program[0] != '/' && program.find('/') != std::string::npos) {
        fail(error, location + ": Exec names its program by a relative path (" + program + ")");
        return std::nullopt;
    }
    // Without a file code the arguments go last: app --new gives insertAt 2.
    if (!insertFound) entry.insertAt = entry.command.size();
    return entry;
}

std::optional<ApplicationEntry> parseDesktopEntry(const std::string& text, const std::string& location,
                                                  std::string* error) {
    std::string group, type, exec, tryExec, name, icon, hidden;
    bool inMain = false, sawMain = false;
    // Separate flags are needed because a first occurrence may be empty, and it must still block
    // later ones.
    bool seenType = false, seenExec = false, seenTry = false, seenName = false, seenIcon = false, seenHidden = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // Accepts files with CRLF line ends; otherwise the carriage return would stay in the
        // values and spoil the header comparison.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            // Any other header, such as that of an action group, switches collecting off, so an
            // action's own Exec cannot stand in for the main one. sawMain stays set once the main
            // group was met.
            inMain = line == "[Desktop Entry]";
            sawMain = sawMain || inMain;
            continue;
        }
        if (!inMain) continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        // Cut at the first equals sign, so a value may hold more of them: Exec=app --a=b keeps app
        // --a=b.
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        while (!value.empty() && value.front() == ' ') value.erase(value.begin());
        // The first occurrence of a key counts; localised variants (Name[de]) are other keys.
        auto take = [&](const char* k, std::string& slot, bool& seen) {
            if (key == k && !seen) {
                slot = unescapeValue(value);
                seen = true;
            }
        };
        take("Type", type, seenType);
        take("Exec", exec, seenExec);
        take("TryExec", tryExec, seenTry);
        take("Name", name, seenName);
        take("Icon", icon, seenIcon);
        take("Hidden", hidden, seenHidden);
    }
    if (!sawMain) {
        fail(error, location + " is not a desktop entry (no [Desktop Entry] group)");
        return std::nullopt;
    }
    // Tested before Type and Exec so that an entry holding little more than Hidden=true is
    // reported as hidden and not as malformed.
    if (hidden == "true") {
        fail(error, location + " is hidden (the application counts as not installed)");
        return std::nullopt;
    }
    // A missing Type leaves the string empty and is refused here as well.
    if (type != "Application") {
        fail(error, location + " is not an application entry");
        return std::nullopt;
    }
    // TryExec is optional, so an absent or empty one skips the check. A bare name is searched in
    // $PATH.
    if (!tryExec.empty() && !programExists(tryExec)) {
        fail(error, location + ": its TryExec program " + tryExec + " is not installed");
        return std::nullopt;
    }
    if (exec.empty()) {
        fail(error, location + " has no Exec line");
        return std::nullopt;
    }
    return splitExec(exec, name, icon, location, error);
}

namespace {

std::optional<ApplicationEntry> readDesktopEntry(const std::string& path, std::string* error) {
    std::string readError;
    auto text = readFile(path, &readError, 1 << 20);  // an entry is a few lines; anything huge is not one
    if (!text) {
        fail(error, readError);
        return std::nullopt;
    }
    // The path goes along as the location, which serves in the error messages and as the value of
    // %k.
    return parseDesktopEntry(*text, path, error);
}

}  // namespace

std::optional<ApplicationEntry> findApplication(const std::string& bundleIdentifier, std::string* error) {
    const std::string entryName = bundleIdentifier + ".desktop";
    for (const std::string& dir : xdgDataDirectories()) {
        const std::string path = dir + "/applications/" + entryName;
        struct stat st;
        // Only an entry that cannot be found moves the search on. The first one present decides,
        // even if it fails to parse, so a hidden entry in the user's folder masks a system one of
        // the same name.
        if (::stat(path.c_str(), &st) != 0) continue;
        return readDesktopEntry(path, error);
    }
    fail(error, "no desktop entry " + entryName + " in the XDG data folders");
    return std::nullopt;
}

std::optional<ApplicationEntry> applicationAtPath(const std::string& path, std::string* error) {
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        fail(error, "no application at " + path);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        fail(error, path + " is not an application (neither a desktop entry nor an executable file)");
        return std::nullopt;
    }
    // 8 is the length of ".desktop", and the path must be longer than that. Entries are handled
    // before the permission check below because they need not be executable.
    if (path.size() > 8 && path.compare(path.size() - 8, 8, ".desktop") == 0) {
        return readDesktopEntry(path, error);
    }
    if (::access(path.c_str(), X_OK) != 0) {
        fail(error, path + " is not executable");
        return std::nullopt;
    }
    ApplicationEntry entry;
    entry.location = path;
    entry.name = fileName(path);
    // A relative path is made explicit so that the launcher does not search $PATH for it.
    entry.command.push_back(path.find('/') == std::string::npos ? "./" + path : path);
    // Arguments follow directly after the program, the only word of this command.
    entry.insertAt = 1;
    return entry;
}

}  // namespace ov::protocol

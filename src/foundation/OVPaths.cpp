// Standard folders from the environment, with the fallbacks of the base-directory rules.
#include "foundation/OVPaths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <system_error>
#include <vector>

namespace ov {
namespace fs = std::filesystem;

namespace {

// An environment variable that holds an absolute path; relative values are ignored, as the rules require.
std::optional<fs::path> absoluteFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset. The normalising below works on the text alone:
    // "/home/a/../b" becomes "/home/b" without a look at the disk, so symbolic links are not
    // resolved.
    if (!value || !*value) return std::nullopt;
    fs::path p(value);
    if (!p.is_absolute()) return std::nullopt;
    return p.lexically_normal();
}

bool isDirectory(const fs::path& p) {
    std::error_code ec;
    // The error_code overload makes a missing or unreadable path answer false instead of throwing.
    return fs::is_directory(p, ec);
}

}  // namespace

fs::path OVPaths::homeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r returns 0 with a null result when the user has no entry, so both are tested.
    // pw_dir points into buffer, which is why the path is copied out before buffer goes away.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return fs::path(found->pw_dir);
    return fs::path("/");
}

fs::path OVPaths::configHomeDirectory() {
    return absoluteFromEnvironment("XDG_CONFIG_HOME").value_or(homeDirectory() / ".config");
}

fs::path OVPaths::dataHomeDirectory() {
    return absoluteFromEnvironment("XDG_DATA_HOME").value_or(homeDirectory() / ".local" / "share");
}

fs::path OVPaths::cacheHomeDirectory() {
    return absoluteFromEnvironment("XDG_CACHE_HOME").value_or(homeDirectory() / ".cache");
}

fs::path OVPaths::userDefaultsDirectory() { return configHomeDirectory() / "Crestel DW"; }

fs::path OVPaths::applicationSupportDirectory() { return dataHomeDirectory() / "Orvane Software" / "Crestel"; }

fs::path OVPaths::cachesDirectory() { return cacheHomeDirectory(); }

fs::path OVPaths::temporaryDirectory() { return absoluteFromEnvironment("TMPDIR").value_or(fs::path("/tmp")); }

fs::path OVPaths::executableDirectory() {
    std::error_code ec;
    // Linux keeps a link to the running program here; where it cannot be read, the current folder
    // stands in for the program's own.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fs::current_path(ec).lexically_normal();
    return exe.parent_path();
}

fs::path OVPaths::resourcesDirectory() {
    if (const char* env = std::getenv("CRESTEL_RESOURCES_DIR"); env && *env && isDirectory(env))
        return fs::path(env).lexically_normal();
    const fs::path exeDir = executableDirectory();
    // The first folder that exists wins. For a program in /opt/x/bin the candidates are
    // /opt/x/resources and then /opt/x/share/crestel/resources.
    for (const fs::path& candidate : {exeDir / ".." / "resources", exeDir / ".." / "share" / "crestel" / "resources"})
        if (isDirectory(candidate)) return candidate.lexically_normal();
    // CRESTEL_SOURCE_DIR is fixed when the program is built, and this last resort is returned
    // without checking that it exists.
    return (fs::path(CRESTEL_SOURCE_DIR) / "resources").lexically_normal();
}

}  // namespace ov

// Locating the application's resources.
#include "imageio/OVResources.h"

#include "foundation/OVPaths.h"

#include <cstdlib>
#include <mutex>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace ov {

namespace fs = std::filesystem;

// Turns resource names into paths and bytes, and makes temporary files in one folder per process.
// A lookup gives an empty path unless a regular file stands there, which the loader passes on as
// no data. Temporary files get their folder through its getter, which makes it on first use, so no
// set-up call is needed.
std::string OVResourcesDirectory() { return OVPaths::resourcesDirectory().string(); }

std::string OVPathForResource(const std::string& name, const std::string& type) {
    fs::path p = fs::path(OVResourcesDirectory()) / (type.empty() ? name : name + "." + type);
    std::error_code ec;
    return fs::is_regular_file(p, ec) ? p.string() : std::string();
}

std::optional<std::vector<uint8_t>> OVDataForResource(const std::string& name, const std::string& type) {
    std::string path = OVPathForResource(name, type);
    if (path.empty()) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

namespace {

std::once_flag gTempOnce;
std::string gTempDir;

void removeTempDirAtExit() {
    // rmdir takes only an empty folder, so files still in it at exit keep it on the disk.
    if (!gTempDir.empty()) ::rmdir(gTempDir.c_str());
}

}  // namespace

std::string OVPrivateTemporaryDirectory() {
    // Concurrent first calls wait for one attempt; a failed mkdtemp is not retried, so later calls
    // return empty too.
    std::call_once(gTempOnce, [] {
        std::string tmpl = (OVPaths::temporaryDirectory() / "crestel-XXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data())) {  // mkdtemp makes the folder with mode 0700
            gTempDir = buf.data();
            std::atexit(removeTempDirAtExit);
        }
    });
    return gTempDir;
}

int OVCreateTemporaryFile(const std::string& prefix, const std::string& suffix, std::string* path) {
    std::string dir = OVPrivateTemporaryDirectory();
    if (dir.empty()) return -1;
    std::string tmpl = dir + "/" + prefix + "XXXXXX" + suffix;
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // The suffix length tells mkstemps where the X's end: with ".icc" it skips 4 characters and
    // fills in the six before them.
    int fd = ::mkstemps(buf.data(), int(suffix.size()));
    if (fd < 0) return -1;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    if (path) *path = buf.data();
    return fd;
}

}  // namespace ov

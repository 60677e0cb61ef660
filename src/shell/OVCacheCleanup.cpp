// Instance locks in the caches folder and the removal of copies left by killed runs.
#include "shell/OVCacheCleanup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "foundation/OVLog.h"

namespace fs = std::filesystem;

namespace ov {

namespace {

constexpr const char* kLockPrefix = "instance-";
constexpr const char* kLockSuffix = ".lock";

bool isLockName(const std::string& name) {
    return name.rfind(kLockPrefix, 0) == 0 && name.size() > std::string(kLockSuffix).size() &&
           name.compare(name.size() - std::string(kLockSuffix).size(), std::string::npos, kLockSuffix) == 0;
}

// A copy of an opened photograph: "<seconds>_tmp.<extension>".
bool isCopyName(const std::string& name) { return name.find("_tmp.") != std::string::npos; }

}  // namespace

int OVClaimCachesAndRemoveLeftovers(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path own = folder / (kLockPrefix + std::to_string(::getpid()) + kLockSuffix);
    // Held (never closed) for the process's life; the kernel lets go of it however the process ends. A lock file
    // that another instance removed while taking it over (an old process had this number) is made again.
    static std::mutex claimedMutex;
    static std::set<std::string> claimedFolders;  // this process's locks, already held
    std::lock_guard<std::mutex> lock(claimedMutex);
    bool claimed = claimedFolders.count(own.string()) != 0;
    for (int attempt = 0; attempt < 100 && !claimed; ++attempt) {
        const int fd = ::open(own.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) break;
        struct stat byFd {
        }, byName{};
        claimed = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &byFd) == 0 && ::stat(own.c_str(), &byName) == 0 &&
                  byFd.st_ino == byName.st_ino && byFd.st_dev == byName.st_dev;
        if (!claimed) {
            ::close(fd);
            ::usleep(10000);
        }
    }
    if (claimed) claimedFolders.insert(own.string());
    if (!claimed) {
        OVLog("The caches folder %s cannot be claimed; copies of earlier runs stay", folder.c_str());
        return 0;
    }
    // Every other instance's lock, taken to see whether its owner is gone; held until the copies are removed.
    std::vector<int> goneLocks;
    auto release = [&goneLocks] {
        for (int fd : goneLocks) ::close(fd);
    };
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (!isLockName(name) || entry.path() == own) continue;
        const int fd = ::open(entry.path().c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // Another instance runs: its copies cannot be told from the others', so all stay.
            ::close(fd);
            release();
            return 0;
        }
        goneLocks.push_back(fd);
        fs::remove(entry.path(), ec);  // while held: a process taking it over makes a new one
    }
    int removed = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec))
        if (entry.is_regular_file(ec) && isCopyName(entry.path().filename().string()) && fs::remove(entry.path(), ec))
            ++removed;
    release();
    return removed;
}

}  // namespace ov

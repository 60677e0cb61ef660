// Standard folders of the user, created on demand.
#include "controls/OVStandardFolders.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <filesystem>

#include "foundation/OVLog.h"
#include "foundation/OVPaths.h"

namespace ov {

// Turns a kind of standard folder into a path and makes that folder, with its parents, when it is
// absent. The domain argument has no influence on the result. Failure is reported as an empty
// optional, with details written only if the caller passed an error object. The
// application-support helper below builds on this with the executable's name as the component, and
// logs the failure.
std::optional<std::string> findOrCreateDirectory(OVSearchPathDirectory directory, OVSearchPathDomain,
                                                 const std::string& appendComponent, OVError* error) {
    namespace fs = std::filesystem;
    fs::path base;
    switch (directory) {
        case OVSearchPathDirectory::ApplicationSupport:
            base = OVPaths::dataHomeDirectory();
            break;
        case OVSearchPathDirectory::Caches:
            base = OVPaths::cacheHomeDirectory();
            break;
        case OVSearchPathDirectory::Documents:
            base = OVPaths::homeDirectory() / "Documents";
            break;
        case OVSearchPathDirectory::Pictures:
            base = OVPaths::homeDirectory() / "Pictures";
            break;
        case OVSearchPathDirectory::Desktop:
            base = OVPaths::homeDirectory() / "Desktop";
            break;
    }
    // Tested before joining, because an empty base plus a component would give a relative path,
    // created under the current working directory.
    if (base.empty()) {
        if (error)
            *error = OVError(kOVDirectoryLocationErrorDomain, OVDirectoryLocationErrorNoPath,
                             "No path found for directory in domain.");
        return std::nullopt;
    }
    // Joining an empty component would add a trailing separator. An absolute component would
    // replace the base altogether, so it has to be relative.
    const fs::path path = appendComponent.empty() ? base : base / appendComponent;
    std::error_code ec;
    if (fs::exists(path, ec) && !fs::is_directory(path, ec)) {
        if (error)
            *error = OVError(kOVDirectoryLocationErrorDomain, OVDirectoryLocationErrorFileExists,
                             "File exists at requested directory location.");
        return std::nullopt;
    }
    if (!fs::is_directory(path, ec)) {
        fs::create_directories(path, ec);
        // The return value is ignored because false can also mean the folder already existed; the
        // error code and a second look decide.
        if (ec || !fs::is_directory(path)) {
            if (error) *error = OVError(kOVDirectoryLocationErrorDomain, 2, ec ? ec.message() : "Not a folder.");
            return std::nullopt;
        }
    }
    return path.string();
}

std::optional<std::string> applicationSupportDirectory() {
    std::string executable = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toStdString();
    // An empty component would yield the shared application-support folder itself.
    if (executable.empty()) executable = "crestel";
    OVError error;
    auto path =
        findOrCreateDirectory(OVSearchPathDirectory::ApplicationSupport, OVSearchPathDomain::User, executable, &error);
    if (!path) OVLog("Unable to find or create application support directory:\n%s", error.localizedDescription.c_str());
    return path;
}

}  // namespace ov

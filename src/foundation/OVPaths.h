// Standard folders: configuration, application support, caches and temporary files after the XDG base-directory
// rules, and the folder of bundled resources.
#pragma once
#include <filesystem>

namespace ov {

class OVPaths {
public:
    // The user's home: $HOME, else the password database's entry, else "/".
    static std::filesystem::path homeDirectory();
    // $XDG_CONFIG_HOME, $XDG_DATA_HOME, $XDG_CACHE_HOME when set to an absolute path; otherwise ~/.config,
    // ~/.local/share and ~/.cache, as the base-directory rules say.
    static std::filesystem::path configHomeDirectory();
    static std::filesystem::path dataHomeDirectory();
    static std::filesystem::path cacheHomeDirectory();

    // Where the user-defaults file lives: <config>/Crestel DW.
    static std::filesystem::path userDefaultsDirectory();
    // Application support (user presets): <data>/Orvane Software/Crestel.
    static std::filesystem::path applicationSupportDirectory();
    // The user's caches folder: <cache>.
    static std::filesystem::path cachesDirectory();
    // $TMPDIR when absolute, else /tmp.
    static std::filesystem::path temporaryDirectory();

    // The folder holding the running program.
    static std::filesystem::path executableDirectory();
    // Bundled resources: $CRESTEL_RESOURCES_DIR when it names a folder; else ../resources or
    // ../share/crestel/resources beside the program when one exists; else the source tree's resources folder.
    static std::filesystem::path resourcesDirectory();
};

}  // namespace ov

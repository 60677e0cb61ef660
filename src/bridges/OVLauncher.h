// The bridge tool's launcher and its self-built alert window.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "protocol/ApplicationLocator.h"
#include "protocol/ProcessLauncher.h"

namespace ov::bridges {

// Launches one application. A launch starts a new process every time; a silent one runs as a plain child of
// the tool (for the presets list), any other one in a session of its own, as a desktop launch would.
class OVLauncher {
public:
    // Waits for the process's end when asked. False (with "Error: Could not launch application: ..." logged)
    // when it cannot be started.
    bool launchApplicationAtURL(const protocol::ApplicationEntry& application,
                                const std::vector<std::string>& arguments, bool waitUntilFinish, bool silent);
    const std::optional<protocol::ChildProcess>& application() const { return application_; }

private:
    std::optional<protocol::ChildProcess> application_;
};

// A modal message window (title, message, the starting program's icon, "OK"); without a display the text
// goes to standard error only (it always goes there too).
class OVAlert {
public:
    std::string title;
    std::string message;
    void run();
    // The executable of the process that started this one, from /proc/<ppid>/exe; empty when unknown.
    static std::string appPath();
};

// "CrestelBridge: <text>" on standard error.
void bridgeLog(const std::string& text);

}  // namespace ov::bridges

// CrestelMessenger IMAGE OPTION OPTION [OPTION OPTION] APPLICATION: starts the application, serves it these
// launch arguments over the plug-in service, and prints "Apply" or "Cancel" for each of its reports and
// "Cancel" when it ends. Exits with status 0 in every case; failures are written to standard error.
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bridges/OVCommunicationObject.h"

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);  // a caller that stops reading must not end the tool before the application
    std::vector<std::string> arguments(argv, argv + argc);
    if (argc != 5 && argc != 7) {
        std::fprintf(stderr,
                     "CrestelMessenger: expected an image path, 2 or 4 launch options and the application's path "
                     "(%d arguments given)\n",
                     argc - 1);
        return 0;
    }
    ov::bridges::OVCommunicationObject object;
    object.initWithArguments(arguments);
    std::string error;
    if (!object.launch(&error)) {
        std::fprintf(stderr, "CrestelMessenger: %s\n", error.c_str());
        return 0;
    }
    object.run();
    return 0;
}

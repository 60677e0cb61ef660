// The launched process of the protocol tests. PEER_MODE picks what it does; results go to the file PEER_OUT.
//   record (default): writes its arguments (each followed by a NUL byte), then PEER_OUT.fds lists its open
//                     descriptors and PEER_OUT.env the value of the variable named by PEER_ENV_NAME;
//   client:           calls the plug-in service named in the environment as the application would: arguments
//                     and imagePath with its own pid (or PEER_CLAIM), then the reports listed in PEER_REPORT
//                     ("apply", "cancel", "apply,cancel"); writes one escaped line per answer;
//   exit:             sleeps PEER_SLEEP_MS milliseconds, then exits with status PEER_EXIT.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "protocol/PluginService.h"
#include "protocol/test_program_env.h"

using protocol_test::env;
using protocol_test::escaped;

namespace {}  // namespace

int main(int argc, char** argv) {
    const std::string mode = env("PEER_MODE", "record");
    const std::string out = env("PEER_OUT");
    if (mode == "exit") {
        ::usleep(useconds_t(std::atoi(env("PEER_SLEEP_MS", "0").c_str())) * 1000);
        return std::atoi(env("PEER_EXIT", "0").c_str());
    }
    if (out.empty()) return 2;
    if (mode == "record") {
        // The descriptors are listed before this program opens any file of its own.
        std::string open;
        if (DIR* d = ::opendir("/proc/self/fd")) {
            const int self = ::dirfd(d);
            while (dirent* e = ::readdir(d))
                if (e->d_name[0] != '.' && std::atoi(e->d_name) != self) open += std::string(e->d_name) + '\n';
            ::closedir(d);
        }
        std::ofstream(out + ".fds") << open;
        std::ofstream envFile(out + ".env");
        envFile << env(env("PEER_ENV_NAME", "PEER_NONE").c_str(), "<unset>");
        std::ofstream f(out, std::ios::binary);
        for (int i = 1; i < argc; ++i) f << argv[i] << '\0';
        return 0;
    }
    if (mode == "client") {
        std::ofstream f(out);
        auto client = ov::protocol::PluginServiceClient::fromEnvironment();
        if (!client) {
            f << "no service\n";
            return 1;
        }
        const int32_t pid = std::atoi(env("PEER_CLAIM", std::to_string(::getpid()).c_str()).c_str());
        std::string error;
        auto args = client->arguments(pid, &error);
        if (args) {
            f << "arguments " << args->size() << '\n';
            for (const std::string& a : *args) f << escaped(a) << '\n';
        } else {
            f << "arguments nil " << escaped(error) << '\n';
        }
        auto image = client->imagePath(pid, &error);
        f << "imagePath " << (image ? escaped(*image) : "nil " + escaped(error)) << '\n';
        const std::string reports = env("PEER_REPORT");
        if (reports.find("apply") != std::string::npos) f << "apply " << client->pluginModeApply(pid) << '\n';
        if (reports.find("cancel") != std::string::npos) f << "cancel " << client->pluginModeCancel(pid) << '\n';
        return 0;
    }
    return 3;
}

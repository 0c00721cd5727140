// s120-airscan's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "network_address.h"

namespace s120airscan {

inline constexpr char kDefaultListen[] = "127.0.0.1:8090";

struct ServerOptions {
    ListenAddress listen;  // the first scanner's address; the next scanners take the next ports
    bool usb = true;       // serve the attached USB scanner
    bool sim = false;      // serve the virtual scanner
    std::string simScene;  // an image on the virtual scanner's glass
    std::string tlsCertificate, tlsKey;
    AllowList allow;
    std::vector<std::string> allowText;
    int jobTimeoutSeconds = 60;
    int idleSeconds = 30;
    int maxConnections = 64;
    std::vector<std::string> mediaTypes;  // the document formats offered, in order
    bool announce = true;
    std::string name;  // the service name; empty: "<model> on <host>"
    // Internal: serve one device in this process ("usb", "sim") instead of supervising.
    std::string worker;
};

struct ParsedOptions {
    std::optional<ServerOptions> options;  // nullopt: exit with `exitStatus`
    int exitStatus = 0;
    std::string message;  // for stderr (errors) or stdout (--help, --version)
};

ParsedOptions ParseServerOptions(int argc, char** argv);

// The arguments that give a worker process the same options for one device on `listen`.
std::vector<std::string> WorkerArguments(const ServerOptions& options, const std::string& device,
                                         const ListenAddress& listen);

}  // namespace s120airscan

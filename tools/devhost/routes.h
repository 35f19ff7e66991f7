#pragma once

// The HTTP face of the development host: every path the launcher page and the launcher's
// updater use, the page itself, the launcher download, the sign-in pages and the fault
// control path.

#include "host.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace httplib {
class Server;
}

namespace qb::devhost {

// What the host publishes under "/v1/releases".
struct Published {
    // Each system's signed release document by its path (update::k_release_documents), served
    // as it is.
    std::map<std::string, std::string> documents;
    // The local file behind each entry of either document, by its digest in lower case.
    std::map<std::string, std::filesystem::path> files;
    // The launcher executable offered under "/download/quellbrand.exe": the Windows launcher.
    std::filesystem::path launcher;
};

struct RouteOptions {
    // Origins whose pages may call the API across origins. The launcher page's origins, those of
    // every window back end (shell::launcher_origins), are always among them.
    std::vector<std::string> origins;
    // Log one line per request to the standard error stream.
    bool log = true;
};

void install_routes(
    httplib::Server& server, Host& host, const Published& published, const RouteOptions& options);

} // namespace qb::devhost

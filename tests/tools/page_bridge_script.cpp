// Writes the wrapper script of the WebView2 window to the file named on the command line, so
// that the page tests (tests/web) run in Chromium the very text the Windows launcher ships
// rather than a copy that could drift from it. The transport is the one the WebView2 shell
// hands to bridge_script.

#include "base/files.h"
#include "shell/bridge.h"

#include <cstdio>
#include <filesystem>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: page_bridge_script <output file>\n", stderr);
        return 2;
    }
    using namespace qb::base;
    const std::filesystem::path output = argv[1];
    std::string script = qb::shell::bridge_script(qb::shell::webview2_back_end().transport);
    std::error_code error;
    std::filesystem::create_directories(output.parent_path(), error);
    auto written = write_file_atomically(output, script,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write
            | std::filesystem::perms::group_read | std::filesystem::perms::others_read);
    if (!written) {
        std::fprintf(stderr, "page_bridge_script: %s\n", written.error().c_str());
        return 1;
    }
    return 0;
}

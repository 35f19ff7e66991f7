// A library file of any content either builds a library or fails with a text; it never
// crashes or reads past its input.
#include "launcher/library.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    qb::system::MapEnvironment environment;
    environment.set("QB_LIBRARY", "/library.json");
    qb::launcher::Context sources;
    sources.environment = &environment;
    sources.executable = std::filesystem::path("/opt/quellbrand/quellbrand");
    sources.read_file
        = [&](const std::filesystem::path&) -> qb::Result<std::string> { return text; };
    auto library = qb::launcher::build_library(sources);
    if (library) {
        if (library->empty() || library->front().id != "bf1942")
            std::abort();
        for (const qb::launcher::Game& game : *library) {
            if (game.api.empty() || game.api.back() == '/')
                std::abort();
        }
    } else if (library.error().empty()) {
        std::abort();
    }
    return 0;
}

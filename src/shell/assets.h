#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace qb::shell {

// One page file carried inside the executable.
struct Asset {
    // "/" followed by the file name, for example "/index.html".
    std::string_view path;
    std::string_view content_type;
    std::string_view bytes;
};

// The files of web/, compiled in (generated at build time).
std::span<const Asset> page_assets();

// The asset whose path equals `path` exactly, or nullptr.
inline const Asset* find_asset(std::span<const Asset> assets, std::string_view path)
{
    for (const Asset& asset : assets) {
        if (asset.path == path)
            return &asset;
    }
    return nullptr;
}

} // namespace qb::shell

#pragma once

// Whether a path counts as absolute, by the platform's own rules and, separately, by the
// Windows rules, which are pure text rules and are tested on every platform (libstdc++ on
// Windows gets the share and verbatim forms wrong, so the Windows build uses this function
// rather than std::filesystem).

#include <filesystem>
#include <string_view>

namespace qb::system {

// Windows: absolute means a prefix and a root. Absolute: "C:\x" and "C:/x" (drive, colon,
// separator), "\\server\share\x" and "//server/share" (share), "\\?\anything" (verbatim,
// including "\\?\C:\x" and "\\?\UNC\server\share"), "\\.\COM1" (device). Not absolute:
// "C:x" (drive-relative), "\x" and "/x" (rooted without a drive), "x\y" (relative), "" and
// "\\server" without a share.
bool is_windows_absolute(std::string_view path);

// The running platform's rule: on POSIX systems an absolute path begins with "/"; on Windows
// it is is_windows_absolute.
bool is_absolute_path(const std::filesystem::path& path);

} // namespace qb::system

#pragma once

// The one way between the launcher's UTF-8 texts and std::filesystem::path. Every path made
// from a text (a name from a release document, a variable, an argument) and every path turned
// back into text (a message, a JSON answer, a child's argument) goes through this pair.
//
// On POSIX systems a path is bytes, and both directions keep the bytes unchanged. On Windows a
// path is UTF-16, and libstdc++ for mingw builds a path from a std::string byte by byte rather
// than as UTF-8, so there the text is decoded and encoded here (by wide_text_win).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qb::base {

// The path a UTF-8 text names. On Windows ill-formed parts of the text become U+FFFD.
std::filesystem::path path_from_utf8(std::string_view text);

// The text of a path. On POSIX systems these are the name's bytes, which need not be valid
// UTF-8 (utf8::to_valid makes them so where a text must be); on Windows an unpaired surrogate,
// which a name there can hold but UTF-8 cannot, becomes U+FFFD.
std::string utf8_from_path(const std::filesystem::path& path);

// The text of a path when it has one that names exactly this path again: none when the name is
// not valid Unicode (bytes that are not UTF-8 on POSIX systems, an unpaired surrogate on
// Windows). For where a path must be handed on as text, and a text that names another file
// would be worse than none.
std::optional<std::string> exact_utf8_from_path(const std::filesystem::path& path);

} // namespace qb::base

#pragma once

// The Windows back ends' one place of conversion between the launcher's UTF-8 texts and the
// system's UTF-16 ones, and between UTF-8 texts and std::filesystem::path.
//
// Code outside the Windows back ends uses the portable pair of base/path_text.h, whose
// Windows form is defined here too.
//
// Paths are always built from UTF-16: libstdc++ for mingw takes the bytes of a std::string one
// by one as characters, so a UTF-8 name built into a path that way names a different file.

#include <filesystem>
#include <string>
#include <string_view>

namespace qb::base::windows {

// UTF-16 of a UTF-8 text. Ill-formed parts of the text become U+FFFD, one for each maximal
// ill-formed subpart, as utf8::to_valid replaces them.
std::wstring utf16_of(std::string_view utf8);

// UTF-8 of a UTF-16 text. An unpaired surrogate becomes U+FFFD, since UTF-8 cannot carry it.
std::string utf8_of(std::wstring_view utf16);

// Whether every surrogate in the text is part of a pair.
bool is_valid_utf16(std::wstring_view utf16);

// The path that a UTF-8 text names.
std::filesystem::path path_of_utf8(std::string_view utf8);

// The UTF-8 text of a path (unpaired surrogates in a name become U+FFFD).
std::string utf8_of_path(const std::filesystem::path& path);

} // namespace qb::base::windows

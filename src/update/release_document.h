#pragma once

// Which signed release document a launcher reads from its game's host.
//
// One host serves players of both systems. Each system's launchers read a document of their
// own, signed with the same key, whose "launcher" entry is the launcher for that system; the
// client and the archives are the same files under the same digests in both, so the host
// stores each file once, under "/v1/releases/<sha>".
//
// The Windows document is the one at "/v1/releases". The Linux document lies below that folder
// as "/v1/releases/linux-x86_64.json": a static web server serves it as a plain file with no rule
// beyond the one that answers "/v1/releases" (docs/operator.md), and no Windows launcher ever
// asks for it, since a Windows launcher asks only for "/v1/releases" and for files named by 64
// hexadecimal digits.

#include "update/executable_kind.h"

#include <array>
#include <string_view>

namespace qb::update {

struct ReleaseDocument {
    // Below the game's `api`.
    std::string_view path;
    // The system whose launchers read it, as players name it.
    std::string_view system;
    // What its "launcher" entry must be.
    ExecutableKind launcher;
    // The failure when the host answers 404 for it: the host publishes no release for this
    // system. Empty where the HTTP client's own text stands, as for the Windows document,
    // whose launchers have always reported that text.
    std::string_view missing;
};

inline constexpr ReleaseDocument k_windows_release_document {
    "/v1/releases", "Windows", ExecutableKind::windows_x86_64, ""};
inline constexpr ReleaseDocument k_linux_release_document {"/v1/releases/linux-x86_64.json",
    "Linux", ExecutableKind::linux_x86_64, "This host publishes no release for Linux"};

// Every document a host may publish, in the order the release tool writes them.
inline constexpr std::array k_release_documents {
    k_windows_release_document, k_linux_release_document};

// The document this build's launcher reads. Each system's back end chooses it
// (release_document_linux.cpp, release_document_win.cpp).
const ReleaseDocument& own_release_document();

} // namespace qb::update

/*
 * Checks the text of a release in two stages, from signed document to list of files. read_manifest
 * only splits the document into payload and signature; verified_release proves the signature over
 * the payload and passes that same string to read_release_list, so what is parsed is what was
 * signed. Names are judged here too, since they later become paths on disk. The first failure ends
 * a stage and is returned as its error.
 */
#include "update/release_format.h"

#include "base/ascii.h"
#include "base/crypto.h"
#include "base/json.h"

#include <span>

namespace qb::update {

namespace {

bool is_archive_segment(std::string_view segment)
{
    if (segment.empty())
        return false;
    // Windows drops a trailing space or dot from a file name, so "a.rfa." could mean the same file
    // as "a.rfa". The test also refuses "." and "..".
    if (segment.back() == ' ' || segment.back() == '.')
        return false;
    for (char c : segment) {
        if (!is_ascii_alphanumeric(c) && c != ' ' && c != '-' && c != '.' && c != '_')
            return false;
    }
    return true;
}

std::span<const std::uint8_t> bytes_of(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace

bool has_archive_suffix(std::string_view name)
{
    // The length test must come first: for a shorter name the unsigned subtraction below would
    // wrap.
    return name.size() >= k_archive_suffix.size()
        && equal_ignoring_ascii_case(
            name.substr(name.size() - k_archive_suffix.size()), k_archive_suffix);
}

bool is_archive_name(std::string_view name)
{
    if (name.empty() || !has_archive_suffix(name))
        return false;
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = name.find('/', start);
        std::string_view segment = name.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // "/a.rfa" and "a//b.rfa" fail here, because each yields an empty segment.
        if (!is_archive_segment(segment))
            return false;
        if (slash == std::string_view::npos)
            return true;
        start = slash + 1;
    }
}

Result<Manifest> read_manifest(std::string_view body)
{
    const json::Document document = QB_TRY(json::Document::parse(body));
    auto object
        = QB_TRY(json::ObjectReader::open(document, document.root(), "the release document"));
    Manifest manifest;
    manifest.payload = QB_TRY(object.string("payload"));
    manifest.signature = QB_TRY(object.string("signature"));
    return manifest;
}

Result<std::vector<File>> read_release_list(std::string_view payload)
{
    const json::Document document = QB_TRY(json::Document::parse(payload));
    auto items = QB_TRY(json::array_items(document, document.root(), "the release list"));

    // The whole list must have the right shape before any entry's content is judged, so a JSON
    // fault anywhere wins over a bad digest in an earlier entry.
    std::vector<File> files;
    files.reserve(items->size());
    for (const json::Value& item : *items) {
        auto entry = QB_TRY(json::ObjectReader::open(document, item, "a release entry"));
        File file;
        file.name = QB_TRY(entry.string("name"));
        file.sha = QB_TRY(entry.string("sha"));
        file.size = QB_TRY(entry.unsigned_integer("size"));
        files.push_back(std::move(file));
    }

    for (const File& file : files) {
        // The length counts characters and decode_hex then requires them to be hex digits.
        // Repeated names pass; sync.cpp deals with repeated destinations.
        if (file.sha.size() != 64 || !decode_hex(file.sha) || file.size == 0)
            return fail("Invalid release");
        if (file.name != k_client_entry && file.name != k_launcher_entry
            && !is_archive_name(file.name))
            return fail("Invalid archive name");
    }
    return files;
}

Result<std::vector<File>> verified_release(
    const Manifest& manifest, std::string_view public_key_hex)
{
    auto key = QB_TRY(decode_hex(public_key_hex));
    auto signature = QB_TRY(decode_hex(manifest.signature));
    // The sizes are in decoded bytes, so 64 and 128 hex digits, and are tested before the verify
    // call.
    if (key.size() != 32 || signature.size() != 64
        || !crypto::ed25519_verify(key, signature, bytes_of(manifest.payload)))
        return fail("Invalid update signature");
    return read_release_list(manifest.payload);
}

} // namespace qb::update

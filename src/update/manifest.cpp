/*
 * Fetches a host's signed release document and turns it into a checked list of files. load_release
 * hands the body to read_manifest, which only splits it into payload and signature;
 * verified_release then checks the signature and passes the payload on to read_release_list. The
 * functions share no state, and a failed step returns its error at once, so later steps never see
 * bad input. read_release_list checks no signature itself, so a direct caller must have done that
 * first.
 */
#include "update/manifest.h"

#include "platform/ascii.h"
#include "platform/crypto.h"
#include "platform/json.h"

#include <span>

namespace qb::update {

namespace {

bool is_archive_segment(std::string_view segment)
{
    if (segment.empty())
        return false;
    // This also refuses the segments "." and "..", since both end in a dot. Windows drops trailing
    // dots and spaces, so two different names could otherwise mean one file.
    if (segment.back() == ' ' || segment.back() == '.')
        return false;
    for (char c : segment) {
        if (!is_ascii_alphanumeric(c) && c != ' ' && c != '-' && c != '.' && c != '_')
            return false;
    }
    return true;
}

bool ends_with_rfa_any_case(std::string_view name)
{
    // Without this guard the unsigned subtraction below would wrap for a short name and substr
    // would throw.
    if (name.size() < 4)
        return false;
    std::string_view tail = name.substr(name.size() - 4);
    return tail[0] == '.' && to_ascii_lower(tail[1]) == 'r' && to_ascii_lower(tail[2]) == 'f'
        && to_ascii_lower(tail[3]) == 'a';
}

std::span<const std::uint8_t> bytes_of(std::string_view text)
{
    // The span borrows the text's memory, so it must not outlive that text.
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace

bool is_archive_name(std::string_view name)
{
    if (name.empty() || !ends_with_rfa_any_case(name))
        return false;
    std::size_t start = 0;
    // For "a/b.rfa" the first pass checks "a" and moves start to 2; the second finds no slash,
    // checks "b.rfa" and returns true. A leading or doubled slash yields an empty segment, which
    // is refused.
    for (;;) {
        std::size_t slash = name.find('/', start);
        std::string_view segment = name.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (!is_archive_segment(segment))
            return false;
        if (slash == std::string_view::npos)
            return true;
        start = slash + 1;
    }
}

Result<Manifest> read_manifest(std::string_view body)
{
    auto parsed = json::Document::parse(body);
    if (!parsed)
        return parsed.take_error();
    const json::Document& document = *parsed;
    auto object = json::ObjectReader::open(document, document.root(), "the release document");
    if (!object)
        return object.take_error();
    Manifest manifest;
    auto payload = object->string("payload");
    if (!payload)
        return payload.take_error();
    manifest.payload = std::move(*payload);
    auto signature = object->string("signature");
    if (!signature)
        return signature.take_error();
    manifest.signature = std::move(*signature);
    return manifest;
}

Result<std::vector<File>> read_release_list(std::string_view payload)
{
    auto parsed = json::Document::parse(payload);
    if (!parsed)
        return parsed.take_error();
    const json::Document& document = *parsed;
    auto items = json::array_items(document, document.root(), "the release list");
    if (!items)
        return items.take_error();

    // The whole list must have the right shape before any entry's content is judged, so a JSON
    // fault anywhere wins over a bad digest in an earlier entry.
    std::vector<File> files;
    files.reserve((*items)->size());
    for (const json::Value& item : **items) {
        auto entry = json::ObjectReader::open(document, item, "a release entry");
        if (!entry)
            return entry.take_error();
        File file;
        auto name = entry->string("name");
        if (!name)
            return name.take_error();
        file.name = std::move(*name);
        auto sha = entry->string("sha");
        if (!sha)
            return sha.take_error();
        file.sha = std::move(*sha);
        auto size = entry->unsigned_integer("size");
        if (!size)
            return size.take_error();
        file.size = *size;
        files.push_back(std::move(file));
    }

    for (const File& file : files) {
        // Both tests on the digest are needed: the length fixes it at 64 characters, and decoding
        // proves that they are hexadecimal.
        if (file.sha.size() != 64 || !decode_hex(file.sha) || file.size == 0)
            return fail("Invalid release");
        // The two fixed names must match exactly: "Client" is judged as an archive name and fails
        // for want of ".rfa".
        if (file.name != "client" && file.name != "launcher" && !is_archive_name(file.name))
            return fail("Invalid archive name");
    }
    return files;
}

Result<std::vector<File>> verified_release(
    const Manifest& manifest, std::string_view public_key_hex)
{
    auto key = decode_hex(public_key_hex);
    if (!key)
        return key.take_error();
    auto signature = decode_hex(manifest.signature);
    if (!signature)
        return signature.take_error();
    // The lengths are tested first, so ed25519_verify only ever receives a 32-byte key and a
    // 64-byte signature.
    if (key->size() != 32 || signature->size() != 64
        || !crypto::ed25519_verify(*key, *signature, bytes_of(manifest.payload)))
        return fail("Invalid update signature");
    return read_release_list(manifest.payload);
}

Result<std::vector<File>> load_release(
    http::Client& client, std::string_view api, std::string_view public_key_hex)
{
    // The path brings its own leading slash, so an api ending in "/" would produce a doubled one.
    std::string url = std::string(api) + "/v1/releases";
    auto body = http::get_limited(client, url, http::k_release_timeout, k_release_document_limit);
    if (!body)
        return body.take_error();
    auto manifest = read_manifest(*body);
    if (!manifest)
        return manifest.take_error();
    return verified_release(*manifest, public_key_hex);
}

} // namespace qb::update

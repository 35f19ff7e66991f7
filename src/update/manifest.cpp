#include "update/manifest.h"

#include "platform/crypto.h"
#include "platform/json.h"

#include <span>

namespace qb::update {

namespace {

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool is_ascii_letter_or_digit(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_archive_segment(std::string_view segment)
{
    if (segment.empty())
        return false;
    if (segment.back() == ' ' || segment.back() == '.')
        return false;
    for (char c : segment) {
        if (!is_ascii_letter_or_digit(c) && c != ' ' && c != '-' && c != '.' && c != '_')
            return false;
    }
    return true;
}

bool ends_with_rfa_any_case(std::string_view name)
{
    if (name.size() < 4)
        return false;
    std::string_view tail = name.substr(name.size() - 4);
    auto lower
        = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return tail[0] == '.' && lower(tail[1]) == 'r' && lower(tail[2]) == 'f'
        && lower(tail[3]) == 'a';
}

std::span<const std::uint8_t> bytes_of(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace

Result<std::vector<std::uint8_t>> decode_hex(std::string_view text)
{
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return fail("Invalid hex");
    }
    if (text.size() % 2 != 0)
        return fail("Invalid hex");
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int high = hex_digit(text[i]);
        int low = hex_digit(text[i + 1]);
        if (high < 0 || low < 0)
            return fail("invalid digit found in string");
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

bool is_archive_name(std::string_view name)
{
    if (name.empty() || !ends_with_rfa_any_case(name))
        return false;
    std::size_t start = 0;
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
        if (file.sha.size() != 64 || !decode_hex(file.sha) || file.size == 0)
            return fail("Invalid release");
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
    if (key->size() != 32 || signature->size() != 64
        || !crypto::ed25519_verify(*key, *signature, bytes_of(manifest.payload)))
        return fail("Invalid update signature");
    return read_release_list(manifest.payload);
}

Result<std::vector<File>> load_release(
    http::Client& client, std::string_view api, std::string_view public_key_hex)
{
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

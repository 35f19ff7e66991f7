#include "update/release_fetch.h"

namespace qb::update {

Result<std::vector<File>> load_release(net::Client& client, std::string_view api,
    std::string_view public_key_hex, const ReleaseDocument& document)
{
    std::string url = std::string(api) + std::string(document.path);
    auto body = net::get_limited(client, url, k_release_timeout, k_release_document_limit);
    // Every client makes its status texts with net::status_failure, so a 404 answer is told
    // apart by its text alone.
    if (!body && !document.missing.empty() && body.error() == net::status_failure(404, url))
        return fail(std::string(document.missing));
    if (!body)
        return body.take_error();
    auto manifest = QB_TRY(read_manifest(*body));
    return verified_release(manifest, public_key_hex);
}

} // namespace qb::update

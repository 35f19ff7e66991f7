#include "update/release_fetch.h"

namespace qb::update {

Result<std::vector<File>> load_release(
    net::Client& client, std::string_view api, std::string_view public_key_hex)
{
    std::string url = std::string(api) + "/v1/releases";
    auto body
        = QB_TRY(net::get_limited(client, url, net::k_release_timeout, k_release_document_limit));
    auto manifest = QB_TRY(read_manifest(body));
    return verified_release(manifest, public_key_hex);
}

} // namespace qb::update

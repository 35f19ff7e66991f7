// Placeholder until the parser lands.
#include "platform/url.h"
namespace qb::url {
std::string Url::origin() const { return scheme + "://" + host + (port ? ":" + std::to_string(*port) : ""); }
Result<Url> parse(std::string_view) { return fail("invalid URL"); }
}

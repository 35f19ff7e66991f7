#include "system/opener.h"

#include <gio/gio.h>
#include <string>

namespace qb::system {

Result<void> open_uri(std::string_view uri)
{
    // GIO needs a terminated string; the copy also keeps a view's neighbours out of it.
    std::string address(uri);
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error))
        return {};
    std::string text = error ? std::string(error->message) : std::string("Operation failed");
    g_clear_error(&error);
    return fail(std::move(text));
}

} // namespace qb::system

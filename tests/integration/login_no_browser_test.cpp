// login on a system with no handler for web addresses at all. GIO reads its configuration
// once per process, which is why this case has a binary of its own.

#include "../support/temp_folder.h"
#include "app/real_context.h"
#include "launcher/login.h"

#include <cstdlib>
#include <filesystem>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

TEST(LoginWithoutBrowser, the_opener_failure_text_reaches_the_caller_unchanged)
{
    qb::test::TempFolder folder;
    const fs::path& root = folder.path();
    for (const char* name :
        {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS"})
        ::setenv(name, root.c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "no-bus").string()).c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");

    const char* address = "https://play.example/auth/start?desktop=1";
    // What GIO itself says for this address here; login must hand exactly that on.
    GError* error = nullptr;
    ASSERT_FALSE(g_app_info_launch_default_for_uri(address, nullptr, &error));
    ASSERT_NE(error, nullptr);
    std::string expected = error->message;
    g_clear_error(&error);
    ASSERT_FALSE(expected.empty());

    qb::launcher::Library games {{"bf1942", "Battlefield 1942", "https://play.example",
        "/nonexistent/client", "192.0.2.1:14567", {}}};
    auto outcome = qb::launcher::login(
        games, "bf1942", qb::app::real_context(qb::update::AfterHandover::wait_for_successor));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), expected);
}

} // namespace

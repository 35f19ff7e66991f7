#include "launcher/login.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

qb::launcher::Library library()
{
    return {
        {"bf1942", "Battlefield 1942", "https://play.example", "/opt/bf/client", "192.0.2.1:1", {}},
        {"local", "Local", "http://127.0.0.1:8123", "/opt/local/client", "192.0.2.2:2", {}}};
}

// A context whose only part is the opener the test watches.
template<typename Open> qb::launcher::Context opening(Open open)
{
    qb::launcher::Context context;
    context.open = open;
    return context;
}

TEST(Login, opens_the_desktop_sign_in_address_of_the_matching_entry_each_time)
{
    std::vector<std::string> opened;
    auto open = [&](std::string_view address) -> qb::Result<void> {
        opened.emplace_back(address);
        return {};
    };
    qb::launcher::Library games = library();
    ASSERT_TRUE(qb::launcher::login(games, "local", opening(open)).ok());
    ASSERT_TRUE(qb::launcher::login(games, "local", opening(open)).ok());
    ASSERT_TRUE(qb::launcher::login(games, "bf1942", opening(open)).ok());
    EXPECT_EQ(opened,
        (std::vector<std::string> {"http://127.0.0.1:8123/auth/start?desktop=1",
            "http://127.0.0.1:8123/auth/start?desktop=1",
            "https://play.example/auth/start?desktop=1"}));
}

TEST(Login, an_unknown_id_opens_nothing)
{
    int calls = 0;
    auto open = [&](std::string_view) -> qb::Result<void> {
        ++calls;
        return {};
    };
    qb::launcher::Library games = library();
    for (const char* id : {"", "BF1942", "bf1942 ", "nope"}) {
        SCOPED_TRACE(id);
        auto outcome = qb::launcher::login(games, id, opening(open));
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error(), "Unknown game");
    }
    EXPECT_EQ(calls, 0);
}

} // namespace

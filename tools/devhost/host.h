#pragma once

// The development host's own state: a simulated match server, dev accounts with careers, the
// ladder, the host settings with their posts, launcher codes, bearer tokens and the fault
// switches. Every answer is a status and a JSON value, so the HTTP layer only carries them.
//
// All members lock one mutex; the host is shared by every request thread of the server.

#include "base/json.h"
#include "base/result.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qb::devhost {

struct Answer {
    int status = 200;
    json::Value body;
};

// {"error": text} with `status`.
Answer error_answer(int status, std::string message);

struct Faults {
    // The match server is down: the status says `online` false and no ticket is issued.
    bool offline = false;
    // Discord sign-in is configured: without it the status says `oauth` false and no new
    // sign-in starts.
    bool oauth = true;
    bool discord = true;
    // Every answer outside the control path is held back this long.
    unsigned slow_ms = 0;
    // When not 0, every answer outside the control path fails with this status.
    unsigned fail = 0;
};

struct Post {
    std::string type;
    std::string date;
    std::string title;
    std::string text;
};

struct Settings {
    std::uint64_t target = 24;
    std::uint64_t reserve = 8;
    std::uint64_t rounds = 2;
    std::uint64_t difficulty = 1;
    std::vector<std::string> maps;
    std::vector<Post> posts;
};

struct Match {
    std::string at;
    std::string level;
    bool mixed = false;
    std::uint64_t points = 0;
    std::uint64_t deaths = 0;
    // 1 Axis, 2 Allies; a winner of 0 is a draw.
    std::uint64_t winner = 0;
    std::uint64_t team = 1;
};

struct HostOptions {
    // How long one simulated round lasts.
    std::chrono::milliseconds round_length {std::chrono::seconds(120)};
    // Names that hold host rights. When empty, the first player who signs in gets them.
    std::vector<std::string> admins;
    Faults faults;
};

// The launcher code is good for this long, and for one exchange.
inline constexpr std::chrono::minutes k_code_lifetime {5};
inline constexpr std::size_t k_max_posts = 50;

class Host {
public:
    explicit Host(HostOptions options);

    Answer status();
    // The user record for a bearer token or session cookie value, or null.
    Answer me(std::string_view token);
    Answer feed();
    Answer ladder(std::string_view mode);
    Answer settings(std::string_view token);
    Answer put_settings(std::string_view token, std::string_view body);
    Answer ticket(std::string_view token);

    // Sign-in. `begin_sign_in` checks that sign-in is possible at all (a text when it is not).
    std::optional<std::string> sign_in_refusal();
    // A one-time launcher code for a dev player of that name.
    Result<std::string> issue_code(std::string_view name);
    // A session token for a browser sign-in (kept in a cookie).
    Result<std::string> sign_in(std::string_view name);
    Answer exchange(std::string_view body);
    Answer logout(std::string_view token);

    Faults faults();
    Answer control(std::string_view body);
    Answer control_state();

private:
    struct User {
        std::string name;
        bool admin = false;
        std::vector<Match> matches;
        std::optional<std::chrono::steady_clock::time_point> last_ticket;
    };
    struct Code {
        std::string name;
        std::chrono::steady_clock::time_point expires;
    };

    Result<std::string> normalise_name(std::string_view name) const;
    User& user_named(const std::string& name);
    User* user_for(std::string_view token);
    std::string new_token_for(const std::string& name);
    bool is_playing(const User& user) const;
    json::Value user_record(const User& user) const;
    json::Value settings_record() const;
    json::Value faults_record() const;

    std::mutex m_mutex;
    HostOptions m_options;
    std::chrono::steady_clock::time_point m_start;
    Settings m_settings;
    std::map<std::string, User> m_users;
    std::map<std::string, std::string, std::less<>> m_tokens;
    std::map<std::string, Code, std::less<>> m_codes;
    std::set<std::string> m_tickets;
};

// Random bytes as lower-case hexadecimal digits, from the system's secure generator.
std::string random_hex(std::size_t bytes);

// A whole number JSON value; a fraction written with one decimal.
json::Value number(std::uint64_t value);
json::Value decimal(double value);

// The length of a text as a browser counts it for `maxlength`: UTF-16 code units.
std::size_t utf16_length(std::string_view text);

// The names of Battlefield 1942's maps used for the sample rotation.
const std::vector<std::string>& sample_maps();

} // namespace qb::devhost

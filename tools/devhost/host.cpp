/*
 * Answers the requests of a simulated match server, its ladder and its sign-in, keeping all state
 * in memory behind one mutex. Request bodies are parsed and checked first, and shared state is
 * changed only once nothing can be refused any more. A sign-in creates the user record if needed
 * and then a token; later calls turn the token back into a name and the name into the user. Join
 * tickets feed back into the player count of the status answer. The private helpers that touch
 * users, tokens or records take no lock themselves, so their callers must already hold it.
 */
#include "host.h"

#include "base/ascii.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <openssl/rand.h>
#include <span>
#include <thread>

namespace qb::devhost {

namespace {

using Clock = std::chrono::steady_clock;

json::Member member(std::string name, json::Value value)
{
    return json::Member {std::move(name), 0, std::move(value)};
}

json::Value text(std::string value)
{
    return json::make_string(std::move(value));
}

json::Value string_array(const std::vector<std::string>& items)
{
    std::vector<json::Value> values;
    values.reserve(items.size());
    for (const std::string& item : items)
        values.push_back(text(item));
    return json::make_array(std::move(values));
}

// A small deterministic mixer, so that the simulated server and the sample careers look
// random but are the same on every run.
std::uint64_t mix(std::uint64_t value)
{
    // Unsigned overflow wraps by definition, which the multiplications rely on. Each step can be
    // undone, so different inputs give different outputs, and neighbouring seeds such as 8 and 9
    // still land far apart.
    value += 0x9e3779b97f4a7c15ULL;
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
    value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
    return value ^ (value >> 31);
}

// Folds the bytes in one at a time, so their order matters. The result seeds a player's sample
// career, so changing the arithmetic changes the career of every name.
std::uint64_t hash_text(std::string_view text)
{
    std::uint64_t hash = 1469598103934665603ULL;
    for (unsigned char c : text)
        hash = (hash ^ c) * 1099511628211ULL;
    return hash;
}

// 0 <= result < 1.
double unit(std::uint64_t seed)
{
    // Dropping 11 bits leaves 53, which a double holds exactly. The divisor is 2 to the power 53,
    // so the largest result is just below 1 and never 1 itself.
    return static_cast<double>(mix(seed) >> 11) / 9007199254740992.0;
}

// Formats in UTC with whole seconds; the milliseconds are a fixed ".000". The text takes 24
// characters and a terminator, which fits the buffer.
std::string iso_time(std::chrono::system_clock::time_point when)
{
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm parts {};
    gmtime_r(&seconds, &parts);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S.000Z", &parts);
    return buffer;
}

std::vector<Post> sample_posts()
{
    // The dates are relative to the moment of the call, so a fresh host has one event about a day
    // ahead and news from the recent past. The host calls this once, so the dates then stand
    // still.
    auto now = std::chrono::system_clock::now();
    using std::chrono::hours;
    return {
        {"event", iso_time(now + hours(26)), "Sunday co-op night",
            "Axis and Allies against the objective runners on Wake Island. Bring a friend."},
        {"news", iso_time(now - hours(3)), "Development host online",
            "This host simulates the match server, the ladder and sign-in for launcher work."},
        {"news", iso_time(now - hours(50)), "Map cycle refreshed",
            "Market Garden and Battle of the Bulge are back in the rotation."},
    };
}

// One ladder row. It serves both for the fixed samples and as a running total for a dev player, in
// which case the name stays null and must not be read.
struct LadderSample {
    const char* name;
    std::uint64_t points, matches, wins, deaths;
};

constexpr LadderSample k_pvp_ladder[] = {
    {"Sgt. Okafor", 18420, 96, 61, 702},
    {"Lt. Kowalski", 16210, 88, 52, 655},
    {"Maj. Duval", 14975, 91, 47, 731},
    {"Cpl. Tanaka", 12040, 70, 41, 512},
    {"Pvt. Lindqvist", 9880, 64, 30, 540},
    {"Sgt. Brennan", 7015, 45, 21, 388},
};

constexpr LadderSample k_coop_ladder[] = {
    {"Cpl. Tanaka", 22110, 120, 88, 640},
    {"Lt. Moreau", 19450, 102, 79, 577},
    {"Sgt. Okafor", 15300, 81, 60, 449},
    {"Pvt. Lindqvist", 8020, 50, 33, 301},
};

// The launcher code alphabet leaves out letters and digits that are easily confused.
constexpr std::string_view k_code_alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// Builds a code of the form ABCD-EFGH from eight random bytes. The alphabet has 32 characters and
// 256 divides evenly by 32, so the remainder favours none of them; a byte of 37 gives index 5,
// which is F. An alphabet of another length could make some characters more likely.
std::string random_code()
{
    unsigned char bytes[8];
    RAND_bytes(bytes, sizeof bytes);
    std::string code;
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
        if (i == 4)
            code.push_back('-');
        code.push_back(k_code_alphabet[bytes[i] % k_code_alphabet.size()]);
    }
    return code;
}

// Both limits are inclusive. A field the reader refuses returns the reader's own error through
// QB_TRY, while a number that is not a whole one or is out of range returns the text with the
// limits.
Result<std::uint64_t> whole_number(
    const json::ObjectReader& reader, std::string_view name, std::uint64_t low, std::uint64_t high)
{
    std::string limits = std::string(name) + " must be a whole number from " + std::to_string(low)
        + " to " + std::to_string(high);
    const json::Value* value = QB_TRY(reader.get(name, json::Kind::number));
    auto parsed = json::to_unsigned(*value);
    if (!parsed || *parsed < low || *parsed > high)
        return fail(limits);
    return *parsed;
}

Result<Post> read_post(const json::Document& document, const json::Value& value)
{
    json::ObjectReader reader = QB_TRY(json::ObjectReader::open(document, value, "post"));
    Post post;
    // Pairing each field name with the address of its target lets one loop read all four. The
    // first field that cannot be read ends the function, so a half-filled post never leaves it.
    for (auto [name, field] : {std::pair {"type", &post.type}, std::pair {"date", &post.date},
             std::pair {"title", &post.title}, std::pair {"text", &post.text}}) {
        *field = QB_TRY(reader.string(name));
    }
    if (post.type != "news" && post.type != "event")
        return fail(R"(post type must be "news" or "event")");
    if (post.date.empty())
        return fail("post date must not be empty");
    // Lengths are counted in UTF-16 units, as JavaScript counts them, not in bytes. A title of 60
    // emoji outside the basic plane is therefore exactly at the limit.
    if (utf16_length(post.title) > 120)
        return fail("post title may hold at most 120 characters");
    if (utf16_length(post.text) > 800)
        return fail("post text may hold at most 800 characters");
    return post;
}

json::Value post_record(const Post& post)
{
    return json::make_object({member("type", text(post.type)), member("date", text(post.date)),
        member("title", text(post.title)), member("text", text(post.text))});
}

} // namespace

// Every refusal has the same shape, an object with a single "error" text, so a caller can show the
// reason whatever the status is.
Answer error_answer(int status, std::string message)
{
    return Answer {status, json::make_object({member("error", text(std::move(message)))})};
}

std::string random_hex(std::size_t bytes)
{
    std::vector<std::uint8_t> buffer(bytes);
    // The buffer starts out as zeros, so carrying on after a failure would hand out a predictable
    // token or ticket. Stopping the process is the deliberate choice here.
    if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1)
        std::abort();
    return to_hex(buffer);
}

json::Value number(std::uint64_t value)
{
    return json::make_number(value);
}

// Writes a number with one decimal place and raises anything negative to zero, so 42.26 becomes
// 42.3 and -0.4 becomes 0.0. The value is put together by hand because the text must keep its
// decimal, even for a whole number.
json::Value decimal(double value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", std::max(0.0, value));
    json::Value result;
    result.kind = json::Kind::number;
    result.text = buffer;
    return result;
}

// Counts without decoding, and so without checking that the text is valid UTF-8. The bytes C3 A9
// count as 1, and F0 9F 98 80 count as 2.
std::size_t utf16_length(std::string_view text)
{
    std::size_t units = 0;
    for (unsigned char c : text) {
        // Lead bytes start a code point; a four-byte sequence is a surrogate pair in UTF-16.
        if ((c & 0xC0) != 0x80)
            units += (c >= 0xF0) ? 2 : 1;
    }
    return units;
}

const std::vector<std::string>& sample_maps()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // usable. Sample careers draw from this list by index, so reordering it changes the level
    // shown for their matches.
    static const std::vector<std::string> maps
        = {"El_Alamein", "Wake_Island", "Omaha_Beach", "Stalingrad", "Berlin", "Battle_of_Midway",
            "Guadalcanal", "Kharkov", "Market_Garden", "Battle_of_the_Bulge", "Tobruk", "Iwo_Jima"};
    return maps;
}

Host::Host(HostOptions options)
    : m_options(std::move(options))
    , m_start(Clock::now())
{
    // The settings get their own copy of the list. Later changes to the rotation therefore leave
    // the levels in sample careers alone.
    m_settings.maps = sample_maps();
    m_settings.posts = sample_posts();
}

// Offline is still a 200 answer, but a short one: it carries the two sign-in flags and none of the
// match fields, so a reader must look at "online" first.
Answer Host::status()
{
    std::lock_guard lock(m_mutex);
    const Faults& faults = m_options.faults;
    if (faults.offline) {
        return Answer {200,
            json::make_object({member("online", json::make_boolean(false)),
                member("discord", json::make_boolean(faults.discord)),
                member("oauth", json::make_boolean(faults.oauth))})};
    }
    // The whole simulation is a function of the time since start, so every request sees a
    // consistent server that moves on by itself without a ticking thread.
    double elapsed = std::chrono::duration<double>(Clock::now() - m_start).count();
    // With rounds of 600 seconds, 1500 seconds after the start gives 2 rounds played and a phase
    // of 0.5, halfway through the third.
    double length = std::chrono::duration<double>(m_options.round_length).count();
    auto played = static_cast<std::uint64_t>(elapsed / length);
    double phase = std::fmod(elapsed, length) / length;

    // Empty names are skipped when the current map is chosen but still appear in "rotation" below.
    // If no name is left, the level is empty text, which also avoids taking a remainder by zero.
    std::vector<std::string> playable;
    for (const std::string& map : m_settings.maps) {
        if (!map.empty())
            playable.push_back(map);
    }
    std::string level;
    // The map changes after every full set of rounds. With 3 rounds per map and 7 played, the
    // index is 2 and the round shown is 2. Both steps divide by the round count, which is why
    // put_settings refuses a value below 1.
    if (!playable.empty())
        level = playable[(played / m_settings.rounds) % playable.size()];
    std::uint64_t round = played % m_settings.rounds + 1;

    // Each side loses tickets at its own pace for the round, with a little unsteadiness.
    double axis_rate = 0.5 + 0.45 * unit(played * 2);
    // The seeds are even for one side and odd for the other, so no two rounds or sides share one.
    // A rate lies between 0.5 and 0.95; at 0.8 and half a round, 150 falls to 90. Because the rate
    // stays under 0.95, neither side reaches zero before the round ends.
    double allies_rate = 0.5 + 0.45 * unit(played * 2 + 1);
    double wobble = 0.02 * std::sin(elapsed / 3.0);
    double axis = 150.0 * (1.0 - std::min(1.0, phase * axis_rate + std::abs(wobble)));
    double allies = 150.0 * (1.0 - std::min(1.0, phase * allies_rate));

    constexpr std::uint64_t capacity = 64;
    auto seven_seconds = static_cast<std::uint64_t>(elapsed / 7.0);
    // The sine moves slowly while the random part changes every seven seconds, giving between 1
    // and 14 simulated players. Dev players who hold a recent join ticket are added on top.
    double swing = 6.0 + 5.0 * std::sin(elapsed / 97.0) + 3.0 * unit(seven_seconds + 1000);
    auto humans = static_cast<std::uint64_t>(std::max(0.0, std::round(swing)));
    for (const auto& [name, user] : m_users)
        humans += is_playing(user) ? 1 : 0;
    humans = std::min(humans, capacity);
    // Bots fill the server up to the target: a target of 20 with 7 humans gives 13. The comparison
    // comes first because the unsigned subtraction would wrap round to a huge number when humans
    // exceed the target.
    std::uint64_t bots = m_settings.target > humans ? m_settings.target - humans : 0;
    bots = std::min(bots, capacity - humans);

    return Answer {200,
        json::make_object({
            member("online", json::make_boolean(true)),
            member("level", text(level)),
            member("round", number(round)),
            member("rounds", number(m_settings.rounds)),
            member("humans", number(humans)),
            member("bots", number(bots)),
            member("capacity", number(capacity)),
            member("tickets", json::make_array({decimal(axis), decimal(allies)})),
            member("rotation", string_array(m_settings.maps)),
            member("discord", json::make_boolean(faults.discord)),
            member("oauth", json::make_boolean(faults.oauth)),
        })};
}

// Not being signed in is an ordinary result here, answered with 200 and null instead of an error,
// so a page can ask before it knows whether there is a session.
Answer Host::me(std::string_view token)
{
    std::lock_guard lock(m_mutex);
    User* user = user_for(token);
    if (!user)
        return Answer {200, json::make_null()};
    return Answer {200, user_record(*user)};
}

Answer Host::feed()
{
    std::lock_guard lock(m_mutex);
    std::vector<json::Value> posts;
    posts.reserve(m_settings.posts.size());
    for (const Post& post : m_settings.posts)
        posts.push_back(post_record(post));
    return Answer {200, json::make_array(std::move(posts))};
}

Answer Host::ladder(std::string_view mode)
{
    if (mode != "pvp" && mode != "coop")
        return error_answer(400, "Unknown ladder mode; use pvp or coop");
    bool mixed = mode == "coop";
    std::lock_guard lock(m_mutex);
    std::vector<std::pair<std::string, LadderSample>> ranked;
    // The two sample tables differ in length and so in type. Wrapping each in a span gives the
    // conditional expression one common type to loop over.
    for (const LadderSample& row : mixed ? std::span<const LadderSample>(k_coop_ladder)
                                         : std::span<const LadderSample>(k_pvp_ladder))
        ranked.emplace_back(row.name, row);
    // Dev players join the ladder with the matches of their sample careers.
    for (const auto& [name, user] : m_users) {
        // The name stays null because the pair stored in the ranking carries its own copy, and the
        // output reads only that one.
        LadderSample row {nullptr, 0, 0, 0, 0};
        for (const Match& match : user.matches) {
            if (match.mixed != mixed)
                continue;
            row.points += match.points;
            row.matches += 1;
            // A winner of 0 means a draw, which counts as a match but not as a win.
            row.wins += (match.winner != 0 && match.winner == match.team) ? 1 : 0;
            row.deaths += match.deaths;
        }
        // A player with no match in the requested mode is left out, so no row consists only of
        // zeros.
        if (row.matches != 0)
            ranked.emplace_back(name, row);
    }
    // Highest points come first. The stable sort keeps the earlier order for equal points, so a
    // sample row stays ahead of a dev player who ties with it.
    std::stable_sort(ranked.begin(), ranked.end(),
        [](const auto& a, const auto& b) { return a.second.points > b.second.points; });
    std::vector<json::Value> out;
    out.reserve(ranked.size());
    for (const auto& [name, row] : ranked) {
        out.push_back(json::make_object({member("name", text(name)),
            member("points", number(row.points)), member("matches", number(row.matches)),
            member("wins", number(row.wins)), member("deaths", number(row.deaths))}));
    }
    return Answer {200, json::make_array(std::move(out))};
}

// The two refusals differ on purpose: 401 means that no user belongs to the token, 403 that the
// user is known but is not an admin.
Answer Host::settings(std::string_view token)
{
    std::lock_guard lock(m_mutex);
    User* user = user_for(token);
    if (!user)
        return error_answer(401, "Sign in to use the host controls");
    if (!user->admin)
        return error_answer(403, "Host rights are needed for the host controls");
    return Answer {200, settings_record()};
}

// Replaces the settings as a whole or not at all. Rights are checked before any parsing, then the
// lock is released so that a long body does not hold up other requests, and the rights are checked
// again before the change is stored.
Answer Host::put_settings(std::string_view token, std::string_view body)
{
    {
        std::lock_guard lock(m_mutex);
        User* user = user_for(token);
        if (!user)
            return error_answer(401, "Sign in to use the host controls");
        if (!user->admin)
            return error_answer(403, "Host rights are needed for the host controls");
    }
    auto document = json::Document::parse(body);
    if (!document)
        return error_answer(400, document.error());
    auto reader = json::ObjectReader::open(*document, document->root(), "host settings");
    if (!reader)
        return error_answer(400, reader.error());

    // The limits are those of the page's form, so a record the page can send is accepted
    // and anything else is refused with a reason.
    Settings next;
    struct Limit {
        const char* name;
        std::uint64_t low, high;
        std::uint64_t* field;
    };
    // Each entry ties a field name to its inclusive limits and its target. A new numeric setting
    // needs an entry here and a member in settings_record, or it cannot be both set and read back.
    for (const Limit& limit :
        {Limit {"target", 0, 64, &next.target}, Limit {"reserve", 1, 64, &next.reserve},
            Limit {"rounds", 1, 99, &next.rounds}, Limit {"difficulty", 0, 3, &next.difficulty}}) {
        auto value = whole_number(*reader, limit.name, limit.low, limit.high);
        if (!value)
            return error_answer(400, value.error());
        *limit.field = *value;
    }
    auto maps = reader->string_array("maps");
    if (!maps)
        return error_answer(400, maps.error());
    next.maps = std::move(**maps);
    if (next.maps.empty())
        return error_answer(400, "maps must name at least one map");
    auto posts = reader->get("posts", json::Kind::array);
    if (!posts)
        return error_answer(400, posts.error());
    // Checked before the loop, so an oversized list is refused without reading its entries.
    if ((*posts)->items.size() > k_max_posts)
        return error_answer(400, "posts may hold at most 50 entries");
    for (const json::Value& item : (*posts)->items) {
        auto post = read_post(*document, item);
        if (!post)
            return error_answer(400, post.error());
        next.posts.push_back(std::move(post).value());
    }

    std::lock_guard lock(m_mutex);
    // Sign-out may have happened while the body was checked.
    User* user = user_for(token);
    if (!user || !user->admin)
        return error_answer(401, "Sign in to use the host controls");
    m_settings = std::move(next);
    return Answer {200, settings_record()};
}

// Hands out a random join ticket and remembers it. The refusals go from the caller to the server:
// first no session, then match server offline, then Discord down.
Answer Host::ticket(std::string_view token)
{
    std::lock_guard lock(m_mutex);
    User* user = user_for(token);
    if (!user)
        return error_answer(401, "Connect Discord to get a join ticket");
    if (m_options.faults.offline)
        return error_answer(503, "The match server is offline");
    if (!m_options.faults.discord)
        return error_answer(503, "Discord is unavailable; try again shortly");
    std::string ticket = random_hex(32);
    m_tickets.insert(ticket);
    // This starts the ten minutes in which is_playing counts the user as a human in the status
    // answer. A further ticket starts them again.
    user->last_ticket = Clock::now();
    return Answer {200, json::make_object({member("ticket", text(ticket))})};
}

// An empty result means that sign-in may go ahead. The flag can change straight after this answer,
// so issue_code, sign_in and exchange each test it again under their own lock.
std::optional<std::string> Host::sign_in_refusal()
{
    std::lock_guard lock(m_mutex);
    if (!m_options.faults.oauth)
        return "Discord sign-in is not configured on this host.";
    return std::nullopt;
}

// Two spellings that differ only in outer spaces or tabs lead to the same user, as "  Ann "
// becomes "Ann". A blank name becomes the default player instead of an error. The length is
// measured after trimming.
Result<std::string> Host::normalise_name(std::string_view name) const
{
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t'))
        name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
        name.remove_suffix(1);
    if (name.empty())
        return std::string("Dev Player");
    if (utf16_length(name) > 32)
        return fail("A player name may hold at most 32 characters.");
    // Tabs at the ends are already gone, so a tab found here lies inside the name and is refused.
    // Bytes from 0x80 up pass, which lets names hold non-English letters in UTF-8.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f)
            return fail("A player name may not hold control characters.");
    }
    return std::string(name);
}

// Creates the user at once, before the code is exchanged. The token made later holds only a name,
// and user_for finds nobody unless that name is already among the users.
Result<std::string> Host::issue_code(std::string_view name)
{
    std::string normal = QB_TRY(normalise_name(name));
    std::lock_guard lock(m_mutex);
    if (!m_options.faults.oauth)
        return fail("Discord sign-in is not configured on this host.");
    auto now = Clock::now();
    // Clearing out expired codes on each issue keeps the table from growing without end, and frees
    // their text for the uniqueness check below.
    std::erase_if(m_codes, [&](const auto& item) { return item.second.expires <= now; });
    std::string code;
    do {
        code = random_code();
    } while (m_codes.contains(code));
    m_codes.emplace(code, Code {normal, now + k_code_lifetime});
    user_named(normal);
    return code;
}

Result<std::string> Host::sign_in(std::string_view name)
{
    std::string normal = QB_TRY(normalise_name(name));
    std::lock_guard lock(m_mutex);
    if (!m_options.faults.oauth)
        return fail("Discord sign-in is not configured on this host.");
    // Must run for the token to be of use: user_for returns null for a token whose name has no
    // user record.
    user_named(normal);
    return new_token_for(normal);
}

Answer Host::exchange(std::string_view body)
{
    auto document = json::Document::parse(body);
    if (!document)
        return error_answer(400, document.error());
    auto reader = json::ObjectReader::open(*document, document->root(), "request");
    if (!reader)
        return error_answer(400, reader.error());
    auto code = reader->string("code");
    if (!code)
        return error_answer(400, code.error());
    std::lock_guard lock(m_mutex);
    if (!m_options.faults.oauth)
        return error_answer(503, "Discord sign-in is not configured on this host.");
    auto found = m_codes.find(*code);
    // A code whose expiry equals the current time is already expired, the same rule as in
    // issue_code. An expired code is removed on the spot, and the caller gets the same message for
    // an unknown, used or expired one.
    if (found == m_codes.end() || found->second.expires <= Clock::now()) {
        if (found != m_codes.end())
            m_codes.erase(found);
        return error_answer(400, "That launcher code is unknown, used or expired.");
    }
    // A code is good for one exchange only.
    std::string name = found->second.name;
    m_codes.erase(found);
    return Answer {200, json::make_object({member("token", text(new_token_for(name)))})};
}

// Ends only the session of this token. Other tokens for the same name keep working, and the user
// record with its matches stays for the next sign-in.
Answer Host::logout(std::string_view token)
{
    std::lock_guard lock(m_mutex);
    auto found = m_tokens.find(token);
    if (token.empty() || found == m_tokens.end())
        return error_answer(401, "Not signed in");
    m_tokens.erase(found);
    return Answer {200, json::make_object({})};
}

// Returns a copy taken under the lock, so the caller can read or edit it freely without touching
// the live state.
Faults Host::faults()
{
    std::lock_guard lock(m_mutex);
    return m_options.faults;
}

// Changes only the fields that the body names: {"offline": true} leaves the sign-in flags, the
// delay and the failure status alone. All fields are checked before the result is stored, so one
// bad field means that nothing changes.
Answer Host::control(std::string_view body)
{
    auto document = json::Document::parse(body);
    if (!document)
        return error_answer(400, document.error());
    auto reader = json::ObjectReader::open(*document, document->root(), "control request");
    if (!reader)
        return error_answer(400, reader.error());
    // This call takes the lock itself, so it has to come before the lock at the end of the method
    // and not inside it.
    Faults next = faults();
    for (auto [name, field] : {std::pair {"offline", &next.offline},
             std::pair {"oauth", &next.oauth}, std::pair {"discord", &next.discord}}) {
        // The last argument makes the field optional. An absent one gives a null pointer and not
        // an error, hence the second test before the value is used.
        auto value = reader->get(name, json::Kind::boolean, false);
        if (!value)
            return error_answer(400, value.error());
        if (*value)
            *field = (*value)->boolean;
    }
    auto slow = reader->get("slow_ms", json::Kind::number, false);
    if (!slow)
        return error_answer(400, slow.error());
    if (*slow) {
        auto ms = json::to_unsigned(**slow);
        if (!ms || *ms > 600000)
            return error_answer(400, "slow_ms must be a whole number from 0 to 600000");
        next.slow_ms = static_cast<unsigned>(*ms);
    }
    auto failing = reader->get("fail", json::Kind::number, false);
    if (!failing)
        return error_answer(400, failing.error());
    if (*failing) {
        auto status = json::to_unsigned(**failing);
        // Zero is accepted besides the error statuses, so a stored failure status can be taken
        // back. The range check also means that the cast below cannot lose anything.
        if (!status || (*status != 0 && (*status < 400 || *status > 599)))
            return error_answer(400, "fail must be 0 or a status from 400 to 599");
        next.fail = static_cast<unsigned>(*status);
    }
    std::lock_guard lock(m_mutex);
    m_options.faults = next;
    return Answer {200, faults_record()};
}

Answer Host::control_state()
{
    std::lock_guard lock(m_mutex);
    return Answer {200, faults_record()};
}

// Finds the user or creates one with a sample career. The caller must hold the lock, and should
// pass a normalised name, since the lookup and the admin list compare the text exactly.
Host::User& Host::user_named(const std::string& name)
{
    auto found = m_users.find(name);
    if (found != m_users.end())
        return found->second;
    User user;
    user.name = name;
    if (m_options.admins.empty())
        user.admin = m_users.empty();
    else
        user.admin = std::find(m_options.admins.begin(), m_options.admins.end(), name)
            != m_options.admins.end();

    // A sample career with wins, losses and draws in both modes, the same for the same name.
    std::uint64_t seed = hash_text(name);
    const auto& maps = sample_maps();
    auto now = std::chrono::system_clock::now();
    // One entry per match: 1 is a win, -1 a loss and 0 a draw. The length of this list sets the
    // length of the career.
    constexpr int outcomes[] = {1, -1, 0, 1, 1, -1, 0, 1};
    for (std::uint64_t i = 0; i < std::size(outcomes); ++i) {
        Match match;
        // Match i lies 20 + 31 * i hours back plus 0 to 6 more: 20 to 26 hours for the first, 51
        // to 57 for the second. The step is larger than the spread, so the list runs from newest
        // to oldest. The times count from the creation of the user, so unlike the scores they
        // differ between runs.
        match.at = iso_time(now - std::chrono::hours(20 + 31 * i + mix(seed + i) % 7));
        match.level = maps[mix(seed + 100 + i) % maps.size()];
        // Matches 2 and 5 are mixed and the other six are not, so each name appears on both
        // ladders.
        match.mixed = i % 3 == 2;
        // Each field adds its own offset to the seed. The offsets are 100 apart and i stays below
        // 8, so no two fields of a career share a seed.
        match.team = 1 + mix(seed + 200 + i) % 2;
        match.points = 300 + mix(seed + 300 + i) % 2200;
        match.deaths = 2 + mix(seed + 400 + i) % 24;
        int outcome = outcomes[i];
        // Teams are 1 and 2, so 3 minus the team is the opponent: a loss for team 1 is stored as a
        // win for team 2.
        match.winner = outcome == 0 ? 0 : (outcome > 0 ? match.team : 3 - match.team);
        user.matches.push_back(std::move(match));
    }
    return m_users.emplace(name, std::move(user)).first->second;
}

// Goes from token to name to user, and gives null for an empty or unknown token. The caller must
// hold the lock for the call and for as long as it uses the pointer.
Host::User* Host::user_for(std::string_view token)
{
    if (token.empty())
        return nullptr;
    auto found = m_tokens.find(token);
    if (found == m_tokens.end())
        return nullptr;
    auto user = m_users.find(found->second);
    return user == m_users.end() ? nullptr : &user->second;
}

// Adds a token without removing earlier ones, so a name can have several sessions at once. The
// caller holds the lock.
std::string Host::new_token_for(const std::string& name)
{
    std::string token = random_hex(32);
    m_tokens.emplace(token, name);
    return token;
}

bool Host::is_playing(const User& user) const
{
    // A player counts as in a match for ten minutes after taking a join ticket.
    return user.last_ticket && Clock::now() - *user.last_ticket < std::chrono::minutes(10);
}

// The "playing" flag is worked out at the time of the answer and not stored, so it lapses by
// itself. The caller holds the lock.
json::Value Host::user_record(const User& user) const
{
    std::vector<json::Value> matches;
    matches.reserve(user.matches.size());
    for (const Match& match : user.matches) {
        matches.push_back(json::make_object({member("at", text(match.at)),
            member("level", text(match.level)), member("mixed", json::make_boolean(match.mixed)),
            member("points", number(match.points)), member("deaths", number(match.deaths)),
            member("winner", number(match.winner)), member("team", number(match.team))}));
    }
    return json::make_object(
        {member("name", text(user.name)), member("admin", json::make_boolean(user.admin)),
            member("playing", json::make_boolean(is_playing(user))),
            member("matches", json::make_array(std::move(matches)))});
}

// Uses the same field names that put_settings reads, so a record fetched here can be edited and
// sent back. The caller holds the lock, so all fields come from one version of the settings.
json::Value Host::settings_record() const
{
    std::vector<json::Value> posts;
    posts.reserve(m_settings.posts.size());
    for (const Post& post : m_settings.posts)
        posts.push_back(post_record(post));
    return json::make_object({member("target", number(m_settings.target)),
        member("reserve", number(m_settings.reserve)), member("rounds", number(m_settings.rounds)),
        member("difficulty", number(m_settings.difficulty)),
        member("maps", string_array(m_settings.maps)),
        member("posts", json::make_array(std::move(posts)))});
}

// Reports the same five fields that control accepts, so the answer to a change shows the full
// resulting state and not just what was sent. The caller holds the lock.
json::Value Host::faults_record() const
{
    const Faults& faults = m_options.faults;
    return json::make_object({member("offline", json::make_boolean(faults.offline)),
        member("oauth", json::make_boolean(faults.oauth)),
        member("discord", json::make_boolean(faults.discord)),
        member("slow_ms", number(faults.slow_ms)), member("fail", number(faults.fail))});
}

} // namespace qb::devhost

/*
 * Checks the bridge between the launcher's page and the program: which addresses count as the
 * launcher's, how a posted message becomes a command or a refusal, how a call is answered, and how
 * assets, navigations, replies and events are decided or written. Most tests are tables of an
 * input and its expected outcome, often flattened to one string: describe does this for parsed
 * messages and Sent for replies. The message tests stop at read_page_message, the call tests start
 * at run_page_call with a command already parsed, and the back end tests send a message through
 * both halves with answer_page_message. Replies may come from other threads, so Sent collects them
 * under a mutex.
 */
#include "shell/bridge.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace qb;
using namespace qb::shell;
using namespace std::string_literals;

namespace {

// Scheme and host are held apart, without "://" or a port.
const PageOrigin k_origin {"app", "localhost"};
// This address lies on k_origin, so the document check passes and a case is judged by its message
// alone. Change the two together, or the message tables would see nothing but refusals.
const std::string k_page = "app://localhost/index.html";

// A message's outcome in one line: "command <name> <args>", or "refused <text>".
std::string describe(const Result<PageCommand>& command)
{
    // The failure is handled first because a refused command has no name or args to read.
    if (!command)
        return "refused " + command.error();
    // The strings are joined by their full length, so a NUL in a name stays in the line and an
    // expected text that holds one needs the s suffix.
    return "command " + command->name + " " + command->args;
}

std::string describe(const PageMessage& message)
{
    // Presence is tested, not the value: id 0 is a real id and gives "id 0", while a missing one
    // gives "id none".
    std::string id = message.id ? std::to_string(*message.id) : "none";
    return "id " + id + ", " + describe(message.command);
}

// Every reply one call sent, in order.
struct Sent {
    // Guards replies, since a hook can run on whichever thread answers the call.
    std::mutex mutex;
    // Lock mutex before reading this directly while a call may still be answered.
    std::vector<Reply> replies;

    // The hook keeps a plain pointer to this Sent, so the Sent has to outlive each call the hook
    // was given to, including one that is answered late or answers on being dropped.
    std::function<void(Reply)> hook()
    {
        return [this](Reply reply) {
            std::lock_guard lock(mutex);
            replies.push_back(std::move(reply));
        };
    }

    // The replies as "ok <text>" or "error <text>", one per line.
    std::string text()
    {
        // The mutex is not recursive, so a caller that already holds it must read replies itself
        // instead of calling this.
        std::lock_guard lock(mutex);
        // Stays empty when nothing was sent, which differs from an empty reply: that one gives "ok
        // " or "error " and a line end.
        std::string all;
        for (const Reply& reply : replies)
            all += (reply.ok ? "ok " : "error ") + reply.text + "\n";
        return all;
    }
};

} // namespace

TEST(bridge_origin, accepts_the_launcher_origin_in_every_form_it_is_written)
{
    // "%48" is "H", so "LOCAL%48OST" becomes "LOCALHOST" by decoding and matches only because case
    // is ignored after that. The entries are plain C strings, which is enough because none holds a
    // NUL.
    const char* accepted[] = {
        "app://localhost/index.html",
        "app://localhost",
        "app://localhost/",
        "app://localhost?query",
        "app://localhost#fragment",
        "app://localhost/a/b?c=d#e",
        // Scheme and host are compared without regard to ASCII case.
        "APP://LocalHost/index.html",
        // The host is compared with its escapes decoded.
        "app://local%68ost/index.html",
        "app://LOCAL%48OST/index.html",
        "app://%6c%6F%63%61%6c%68%6f%73%74/",
        // A ":" with no port after it is no port.
        "app://localhost:/index.html",
        // After the authority only escapes and the text's encoding are checked.
        "app://localhost/a b",
        "app://localhost/@:[]|{}^\"",
        "app://localhost/%C3%A9?%C3%A9#%C3%A9",
        "app://localhost/\xC3\xA9",
        "app://localhost/x#a#b",
        "app://localhost/x%2F..%2F",
    };
    // The address is printed on failure, as the line number is the same for the whole table.
    for (const char* address : accepted)
        EXPECT_TRUE(is_launcher_address(k_origin, address)) << address;
}

TEST(bridge_origin, refuses_ports_user_information_other_hosts_and_schemes)
{
    const std::string refused[] = {
        "",
        // Ports, and whatever else follows a ":".
        "app://localhost:0/index.html",
        "app://localhost:00/",
        "app://localhost:443/",
        "app://localhost:65535",
        "app://localhost:99999/",
        "app://localhost:abc/",
        "app://localhost::/",
        "app://localhost:%31/",
        // User information, even empty, and hosts that only contain the launcher's.
        "app://user@localhost/",
        "app://@localhost/",
        "app://:@localhost/",
        "app://localhost@/",
        "app://a@b@localhost/",
        "app://localhost%40x/",
        // Other hosts, and near misses.
        "app://elsewhere/index.html",
        "app://localhost./",
        "app://localhos/",
        "app://localhostx/",
        "app://local%2ehost/",
        "app://local host/",
        "app://localhost\\x/",
        "app://[::1]/",
        "app://[localhost]/",
        "app://%5Blocalhost%5D/",
        "app://localhost%2F/",
        "app://localhost%3A1/",
        "app://127.0.0.1/",
        "app:///index.html",
        "app://",
        // Non-ASCII hosts never match, even those that IDNA maps onto the launcher's.
        "app://localhost%C3%A9/",
        "app://localho%C5%BFt/",
        "app://localho\xC5\xBFt/",
        "app://\xEF\xBD\x8Cocalhost/",
        "app://local%C2%ADhost/",
        // Other schemes and forms without an authority.
        "http://localhost/index.html",
        "https://localhost/",
        "file:///index.html",
        "about:blank",
        "app:localhost",
        "app:/localhost",
        "apps://localhost/",
        "ap://localhost/",
        "app+x://localhost/",
        " app://localhost/",
        "app ://localhost/",
        "localhost",
        "//localhost/",
        // Malformed escapes and texts that do not decode to valid UTF-8 anywhere in the address.
        "app://localhost/%zz",
        "app://localhost/x%",
        "app://localhost/x%4",
        "app://localhost?%zz",
        "app://localhost#%zz",
        "app://localhost%/",
        "app://localhost/%00",
        "app://local%00host/",
        "app://localhost/?%00",
        "app://localhost/%FF",
        "app://localhost/%C3",
        "app://localhost/%ED%A0%80",
        "app://localhost/\xFF",
        "app://localhost/#\xC3",
        "app://local\xFFhost/",
        "app://localhost%ff/",
        "app://localhost/\0x"s,
        "app://localhost\0/"s,
    };
    for (const std::string& address : refused)
        EXPECT_FALSE(is_launcher_address(k_origin, address)) << address;
}

TEST(bridge_origin, follows_the_configured_scheme_and_host)
{
    // Differs from k_origin in both parts, so a check with a built-in scheme or host fails here.
    const PageOrigin other {"qb-page", "launcher.example"};
    EXPECT_TRUE(is_launcher_address(other, "QB-PAGE://Launcher.Example/index.html"));
    EXPECT_FALSE(is_launcher_address(other, "app://localhost/index.html"));
    // The configured host is the beginning of this one, and "example" on the next line is its end:
    // only the whole host counts.
    EXPECT_FALSE(is_launcher_address(other, "qb-page://launcher.example.org/"));
    EXPECT_FALSE(is_launcher_address(other, "qb-page://example/"));
}

TEST(bridge_messages, name_and_args_are_read_strictly_as_whole_strings)
{
    const std::pair<std::string, std::string> cases[] = {
        {R"({"name":"library","args":"{}"})", "command library {}"},
        {R"({"args":"{\"id\":\"bf1942\"}","name":"login"})", R"(command login {"id":"bf1942"})"},
        // Other members are not read; an id means nothing in this form.
        {R"({"name":"library","args":"","id":"x","extra":[1,{"a":null}]})", "command library "},
        // Escapes are resolved, and a NUL character stays part of the name.
        {R"({"name":"libr\u0061ry\u0000x","args":"{}"})", "command library\0x {}"s},
        {R"({"name":"\u00e9\ud83d\ude00","args":"{}"})", "command \xC3\xA9\xF0\x9F\x98\x80 {}"},
        // A lone surrogate never passes for the text before it.
        {R"({"name":"library\ud800x","args":"{}"})", "refused malformed command message"},
        {R"({"name":"library","args":"\udc00"})", "refused malformed command message"},
        // Missing, mistyped and repeated members.
        {R"({"args":"{}"})", "refused malformed command message"},
        {R"({"name":"library"})", "refused malformed command message"},
        {R"({"name":42,"args":"{}"})", "refused malformed command message"},
        {R"({"name":null,"args":"{}"})", "refused malformed command message"},
        {R"({"name":"library","args":{}})", "refused malformed command message"},
        {R"({"name":["library"],"args":"{}"})", "refused malformed command message"},
        {R"({"name":"library","name":"play","args":"{}"})", "refused malformed command message"},
        {R"({"Name":"library","args":"{}"})", "refused malformed command message"},
        // Anything that is not one JSON object.
        {"{}", "refused malformed command message"},
        {R"(["library","{}"])", "refused malformed command message"},
        {R"("library")", "refused malformed command message"},
        {"null", "refused malformed command message"},
        {"", "refused malformed command message"},
        {R"({"name":"library","args":"{}"} {})", "refused malformed command message"},
        {R"({"name":"library","args":"{}")", "refused malformed command message"},
        {"\xEF\xBB\xBF{\"name\":\"library\",\"args\":\"{}\"}", "refused malformed command message"},
        {"{\"name\":\"library\",\"args\":\"{}\"}\0"s, "refused malformed command message"},
        {"{\"name\":\"libr\xFFry\",\"args\":\"{}\"}", "refused malformed command message"},
    };
    for (const auto& [message, expected] : cases) {
        // In this form the message is the command itself and no id is read, so one "id none, "
        // prefix serves the whole table, even the case that has an "id" member.
        PageMessage read = read_page_message(k_origin, k_page, message, ReplyForm::reply_object);
        EXPECT_EQ(describe(read), "id none, " + expected) << message;
    }
}

TEST(bridge_messages, only_the_launcher_page_reaches_the_commands_and_that_is_checked_first)
{
    const std::string good = R"({"name":"library","args":"{}"})";
    // Makes the order of the checks visible: were the message read before the document was judged,
    // this one would be reported as malformed and not as refused for the page.
    const std::string malformed = R"({"name":42})";
    // Addresses of the document that posts the message; the empty one stands for a view that shows
    // no page.
    const std::string documents[] = {
        "",
        "about:blank",
        "http://127.0.0.1:9/index.html",
        "app://elsewhere/index.html",
        "app://localhost:1/index.html",
        "app://user@localhost/index.html",
    };
    for (const std::string& document : documents) {
        for (const std::string& message : {good, malformed}) {
            PageMessage read
                = read_page_message(k_origin, document, message, ReplyForm::reply_object);
            EXPECT_EQ(describe(read), "id none, refused command refused for this page")
                << document << " " << message;
        }
        // The id still reads, so that the refusal can be sent to its call.
        PageMessage read = read_page_message(k_origin, document,
            R"({"id":3,"message":"{\"name\":\"library\",\"args\":\"{}\"}"})",
            ReplyForm::reply_message);
        EXPECT_EQ(describe(read), "id 3, refused command refused for this page") << document;
    }
}

TEST(bridge_messages, reply_message_envelopes_carry_the_call_id_beside_the_command_text)
{
    // The command is JSON text inside a JSON string, and its args are JSON text once more, hence
    // the triple backslashes: reading the envelope turns \\\" into \", and reading the command
    // turns that into a plain quote. The largest id is 2^64 - 1, and one more reads as no id. 1e2
    // is a whole number but not written as an integer, so it is no id either. A lone surrogate in
    // the envelope itself spoils the whole envelope, id included, while one escaped inside the
    // command text leaves the id readable.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"id":1,"message":"{\"name\":\"library\",\"args\":\"{}\"}"})",
            "id 1, command library {}"},
        {R"({"message":"{\"name\":\"login\",\"args\":\"{\\\"id\\\":\\\"x\\\"}\"}","id":0})",
            R"(id 0, command login {"id":"x"})"},
        {R"({"id":18446744073709551615,"message":"{\"name\":\"library\",\"args\":\"\"}"})",
            "id 18446744073709551615, command library "},
        // The command text is read as strictly as a reply object's message: a lone surrogate
        // escaped inside it refuses the call, and the envelope's id still answers it.
        {R"({"id":2,"message":"{\"name\":\"library\\ud800x\",\"args\":\"{}\"}"})",
            "id 2, refused malformed command message"},
        {R"({"id":2,"message":"{\"name\":\"library\\u0000x\",\"args\":\"{}\"}"})",
            "id 2, command library\0x {}"s},
        {R"({"id":4,"message":"{\"args\":\"{}\"}"})", "id 4, refused malformed command message"},
        {R"({"id":4,"message":"not json"})", "id 4, refused malformed command message"},
        {R"({"id":4,"message":{"name":"library","args":"{}"}})",
            "id 4, refused malformed command message"},
        {R"({"id":4})", "id 4, refused malformed command message"},
        {R"({"id":4,"name":"library","args":"{}"})", "id 4, refused malformed command message"},
        // Without an id that reads as an unsigned integer nothing can be answered.
        {R"({"message":"{\"name\":\"library\",\"args\":\"{}\"}"})", "id none, command library {}"},
        {R"({"id":"1","message":"{\"name\":\"library\",\"args\":\"{}\"}"})",
            "id none, command library {}"},
        {R"({"id":-1,"message":"{\"name\":\"library\",\"args\":\"{}\"}"})",
            "id none, command library {}"},
        {R"({"id":1.5,"message":"{\"name\":\"library\",\"args\":\"{}\"}"})",
            "id none, command library {}"},
        {R"({"id":1e2,"message":"{\"name\":\"library\",\"args\":\"{}\"}"})",
            "id none, command library {}"},
        {R"({"id":18446744073709551616,"message":"{\"name\":\"library\",\"args\":\"{}\"}"})",
            "id none, command library {}"},
        {R"({"id":1,"id":2,"message":"{\"name\":\"library\",\"args\":\"{}\"}"})",
            "id none, command library {}"},
        {R"({"name":"library","args":"{}"})", "id none, refused malformed command message"},
        {R"({"id":1,"message":"{\"name\":\"library\",\"args\":\"{}\"}")",
            "id none, refused malformed command message"},
        {R"({"id":1,"message":"{}","extra":"\ud800"})",
            "id none, refused malformed command message"},
        {"[1]", "id none, refused malformed command message"},
    };
    for (const auto& [envelope, expected] : cases) {
        PageMessage read = read_page_message(k_origin, k_page, envelope, ReplyForm::reply_message);
        // Id and command are judged apart: a missing id does not refuse the command here, and a
        // malformed command does not lose the id.
        EXPECT_EQ(describe(read), expected) << envelope;
    }
}

TEST(bridge_replies, reply_messages_name_the_call_and_carry_the_value_as_json_text)
{
    const std::tuple<std::uint64_t, Reply, std::string> cases[] = {
        {1, {true, "null"}, R"({"id":1,"ok":true,"value":"null"})"},
        {7, {true, R"([{"b":1,"a":"é"}])"},
            R"({"id":7,"ok":true,"value":"[{\"b\":1,\"a\":\"é\"}]"})"},
        {18446744073709551615u, {false, "Already updating"},
            R"({"id":18446744073709551615,"ok":false,"error":"Already updating"})"},
        {0, {false, "command \"x\\y\" not found"},
            R"({"id":0,"ok":false,"error":"command \"x\\y\" not found"})"},
        // Error texts can hold anything; the reply message stays valid JSON.
        {2, {false, "a\0b\n\x01"s}, R"({"id":2,"ok":false,"error":"a\u0000b\n\u0001"})"},
        {3, {false, "bad \xFF byte"},
            "{\"id\":3,\"ok\":false,\"error\":\"bad \xEF\xBF\xBD byte\"}"},
        {4, {false, ""}, R"({"id":4,"ok":false,"error":""})"},
    };
    for (const auto& [id, reply, expected] : cases)
        EXPECT_EQ(reply_message(id, reply), expected) << reply.text;
}

TEST(bridge_replies, not_found_texts_quote_the_whole_name)
{
    const std::pair<std::string, std::string> cases[] = {
        {"nosuch", R"(command "nosuch" not found)"},
        {"LIBRARY", R"(command "LIBRARY" not found)"},
        {"", R"(command "" not found)"},
        {"library\0x"s, R"(command "library\u0000x" not found)"},
        {"plugin:window|close", R"(command "plugin:window|close" not found)"},
        {"say \"hi\"\\", R"(command "say \"hi\"\\" not found)"},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(command_not_found(name), expected) << name;
}

TEST(bridge_calls, refused_and_unknown_calls_are_answered_without_a_command)
{
    // Counts how often the handler is asked, which the reply text alone would not show.
    int handled = 0;
    PageCommandHandler knows_nothing
        = [&](std::string_view, std::string_view, std::shared_ptr<PageCall>) {
              ++handled;
              // False means the name is unknown. The handler's share of the call is dropped here
              // unanswered, yet the page must get the "not found" text and not the one for a
              // command that ended without an answer.
              return false;
          };

    Sent refused;
    // A refusal takes the place of the command, so its text goes straight to the page and the
    // handler is not asked.
    run_page_call(knows_nothing, fail("command refused for this page"), refused.hook());
    EXPECT_EQ(refused.text(), "error command refused for this page\n");
    EXPECT_EQ(handled, 0);

    // A fresh Sent, so that its text holds the replies of this call alone.
    Sent unknown;
    run_page_call(knows_nothing, PageCommand {"library\0x"s, "{}"}, unknown.hook());
    EXPECT_EQ(unknown.text(), "error command \"library\\u0000x\" not found\n");
    // One more than before: an unknown name is found out by asking the handler, not ahead of it.
    EXPECT_EQ(handled, 1);
}

TEST(bridge_calls, every_call_is_answered_exactly_once)
{
    // program is what the command does with its call, and expected is everything the page was sent
    // by the end, in Sent's form.
    struct Case {
        const char* what;
        std::function<void(std::shared_ptr<PageCall>)> program;
        std::string expected;
    };
    // Outlives the handler so that one case can hold on to its call after the handler has
    // returned. It is declared before the table because a lambda in there captures it by
    // reference.
    std::shared_ptr<PageCall> kept;
    const Case cases[] = {
        {"resolved at once", [](auto call) { call->resolve(R"({"b":1,"a":2})"); },
            "ok {\"b\":1,\"a\":2}\n"},
        {"rejected at once", [](auto call) { call->reject("Unknown game"); },
            "error Unknown game\n"},
        {"answered twice",
            [](auto call) {
                // The first answer settles the call whatever its kind: the resolve and the second
                // reject after it send nothing.
                call->reject("first");
                call->resolve("null");
                call->reject("third");
            },
            "error first\n"},
        {"dropped unanswered", [](auto) {}, "error command ended without an answer\n"},
        {"kept and answered later", [&](auto call) { kept = call; }, "ok \"late\"\n"},
    };
    for (const Case& c : cases) {
        Sent sent;
        // Copies, because the handler is given views, and what they point to need not last until
        // the checks after the call.
        std::string seen_name;
        std::string seen_args;
        PageCommandHandler handler
            = [&](std::string_view name, std::string_view args, std::shared_ptr<PageCall> call) {
                  seen_name = name;
                  seen_args = args;
                  // Moved, so that the handler keeps no share of its own: in the "dropped
                  // unanswered" case the call can then end, and it is the ending that sends the
                  // reply.
                  c.program(std::move(call));
                  // True says only that the command is known; whether and when it answers is up to
                  // the call.
                  return true;
              };
        run_page_call(handler, PageCommand {"update", R"({"download":true})"}, sent.hook());
        if (kept) {
            // The handler has returned but the call is still held, so it counts neither as
            // answered nor as dropped.
            EXPECT_EQ(sent.text(), "") << c.what;
            // The exchange empties kept, so the next case does not enter this branch and no call
            // outlives the Sent its hook points to. The join comes before the text is read, which
            // makes the late reply certain to be there.
            std::thread([call = std::exchange(kept, nullptr)] {
                call->resolve("\"late\"");
            }).join();
        }
        EXPECT_EQ(sent.text(), c.expected) << c.what;
        EXPECT_EQ(seen_name, "update") << c.what;
        EXPECT_EQ(seen_args, R"({"download":true})") << c.what;
    }
}

TEST(bridge_calls, answers_racing_on_many_threads_send_one_reply)
{
    // A race may go well by chance, so it is run many times, each round with a new call and a new
    // Sent.
    for (int round = 0; round < 50; ++round) {
        Sent sent;
        std::shared_ptr<PageCall> kept;
        PageCommandHandler handler
            = [&](std::string_view, std::string_view, std::shared_ptr<PageCall> call) {
                  // The handler returns without an answer, which leaves the call open for the
                  // threads below.
                  kept = std::move(call);
                  return true;
              };
        run_page_call(handler, PageCommand {"update", "{}"}, sent.hook());
        // Holds the threads back until all eight exist; otherwise the first could answer before
        // the last has started, and nothing would race.
        std::atomic<bool> go {false};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            // i is copied because the loop goes on changing it while the thread runs, and each
            // thread takes its own share of the call.
            threads.emplace_back([&, i, call = kept] {
                while (!go)
                    std::this_thread::yield();
                // Four threads resolve and four reject. Either kind may win, so the check below
                // counts the replies and does not look at their text.
                if (i % 2)
                    call->resolve("null");
                else
                    call->reject("late");
            });
        }
        // Leaves the threads as the holders of the call, so that its last share is also let go
        // during the race. It has to come before go is set: the end of an answered call must not
        // send a second reply.
        kept.reset();
        go = true;
        for (auto& thread : threads)
            thread.join();
        // Taken by hand because replies is read directly; calling text() under this lock would
        // lock the same mutex twice.
        std::lock_guard lock(sent.mutex);
        EXPECT_EQ(sent.replies.size(), 1u) << "round " << round;
    }
}

TEST(bridge_assets, page_files_are_answered_by_path_on_the_launcher_origin_only)
{
    // The path with a space is there for the "a%20b" case: if escapes were decoded before the
    // lookup, that address would find this file.
    const Asset assets[] = {
        {"/index.html", "text/html; charset=utf-8", "<!doctype html>"},
        {"/app.js", "text/javascript; charset=utf-8", "export {};"},
        {"/a b", "text/plain; charset=utf-8", "spaced"},
    };
    // A found file reads "<status> <reason> <content type> <bytes>", and a failure is the address
    // followed by " not found", which leaves just " not found" for the empty address. The query
    // takes no part in the lookup but is still checked: "?x=1" is served, while "?%zz" is refused
    // for its broken escape.
    const std::pair<std::string, std::string> cases[] = {
        {"app://localhost/index.html", "200 OK text/html; charset=utf-8 <!doctype html>"},
        {"app://localhost/app.js", "200 OK text/javascript; charset=utf-8 export {};"},
        // The query and the fragment are not part of the path.
        {"app://localhost/index.html?x=1", "200 OK text/html; charset=utf-8 <!doctype html>"},
        {"app://localhost/index.html#top", "200 OK text/html; charset=utf-8 <!doctype html>"},
        {"app://localhost/app.js?a#b", "200 OK text/javascript; charset=utf-8 export {};"},
        {"APP://LOCALHOST/index.html", "200 OK text/html; charset=utf-8 <!doctype html>"},
        {"app://localhost:/index.html", "200 OK text/html; charset=utf-8 <!doctype html>"},
        // Paths are compared exactly, escapes and case kept.
        {"app://localhost/a%20b", "app://localhost/a%20b not found"},
        {"app://localhost/index%2Ehtml", "app://localhost/index%2Ehtml not found"},
        {"app://localhost/Index.html", "app://localhost/Index.html not found"},
        {"app://localhost/index.html/", "app://localhost/index.html/ not found"},
        {"app://localhost//index.html", "app://localhost//index.html not found"},
        {"app://localhost/missing.css", "app://localhost/missing.css not found"},
        {"app://localhost", "app://localhost not found"},
        {"app://localhost?/index.html", "app://localhost?/index.html not found"},
        {"app://localhost/", "app://localhost/ not found"},
        // Only the launcher's own origin is served.
        {"app://elsewhere/index.html", "app://elsewhere/index.html not found"},
        {"app://localhost:8080/index.html", "app://localhost:8080/index.html not found"},
        {"app://user@localhost/index.html", "app://user@localhost/index.html not found"},
        {"http://localhost/index.html", "http://localhost/index.html not found"},
        {"app://localhost/index.html?%zz", "app://localhost/index.html?%zz not found"},
        {"", " not found"},
    };
    for (const auto& [address, expected] : cases) {
        auto answer = answer_asset(k_origin, assets, address);
        std::string seen = answer
            ? std::to_string(answer->status) + " " + std::string(answer->reason) + " "
                + std::string(answer->content_type) + " " + std::string(answer->bytes)
            : answer.error();
        EXPECT_EQ(seen, expected) << address;
    }
    // The answer hands out the table's own bytes, which live as long as the executable.
    auto answer = answer_asset(k_origin, assets, "app://localhost/app.js");
    // Ends the test here on a failure, since the next line reads through the answer.
    ASSERT_TRUE(answer);
    // Compares the pointers, not the text: a copy would hold equal bytes at another place and
    // fail.
    EXPECT_EQ(answer->bytes.data(), assets[1].bytes.data());
}

TEST(bridge_navigation, the_view_stays_home_and_only_followed_web_links_leave)
{
    using enum NavigationKind;
    using enum NavigationVerdict;
    const std::string web = "https://play.example/news";
    const struct {
        std::string target;
        NavigationKind kind;
        bool gesture;
        std::string document;
        NavigationVerdict expected;
    } cases[] = {
        // The launcher's own addresses load in the view, however the page gets there.
        {"app://localhost/index.html", link_click, true, k_page, stay},
        {"app://localhost/index.html", other, false, k_page, stay},
        {"app://LOCALHOST/index.html?x", other, false, "", stay},
        // The first page loads into a view that shows nothing yet.
        {"app://localhost/index.html", other, false, "", stay},
        // The launcher has one window: a new one never opens inside it, not even for itself.
        {"app://localhost/index.html", new_window, true, k_page, refuse},
        {"app://localhost/index.html", new_window, false, k_page, refuse},
        // Links the user follows and windows opened in answer to the user go to the browser.
        {web, link_click, true, k_page, open_externally},
        {"http://127.0.0.1:9/link", link_click, true, k_page, open_externally},
        {web, new_window, true, k_page, open_externally},
        // Script clicking links and opening windows on its own goes nowhere.
        {web, link_click, false, k_page, refuse},
        {web, new_window, false, k_page, refuse},
        // Assigned locations, frames and redirects go nowhere, gesture or not.
        {web, other, true, k_page, refuse},
        {web, other, false, k_page, refuse},
        // Only while the launcher's own page is shown.
        {web, link_click, true, "", refuse},
        {web, link_click, true, "about:blank", refuse},
        {web, link_click, true, "https://play.example/", refuse},
        {web, new_window, true, "app://elsewhere/index.html", refuse},
        // Only web addresses leave, as the view writes them.
        {"file:///etc/passwd", link_click, true, k_page, refuse},
        {"mailto:someone@play.example", link_click, true, k_page, refuse},
        {"javascript:alert(1)", new_window, true, k_page, refuse},
        {"steam://run/1", link_click, true, k_page, refuse},
        {"HTTPS://play.example/", link_click, true, k_page, refuse},
        {"http:/play.example/", link_click, true, k_page, refuse},
        {"httpx://play.example/", link_click, true, k_page, refuse},
        {"", link_click, true, k_page, refuse},
        // Addresses that only look like the launcher's neither stay nor leave.
        {"app://localhost:1/index.html", link_click, true, k_page, refuse},
        {"app://elsewhere/index.html", other, false, k_page, refuse},
    };
    for (const auto& c : cases) {
        // The fields are filled by position: target, kind, gesture, document.
        Navigation navigation {c.target, c.kind, c.gesture, c.document};
        EXPECT_EQ(decide_navigation(k_origin, navigation), c.expected)
            << c.target << " kind " << static_cast<int>(c.kind) << " gesture " << c.gesture
            << " in " << c.document;
    }
}

// What a back end hands to the page for one posted message, end to end through
// answer_page_message: each reply in Sent's form, or nothing when the message is dropped.
TEST(bridge_back_ends, each_back_end_gets_its_answers_in_its_own_form)
{
    // Answers with its own arguments, so a reply shows both that the command was reached and that
    // its args arrived unchanged.
    PageCommandHandler echo
        = [](std::string_view name, std::string_view arguments, std::shared_ptr<PageCall> call) {
              if (name != "echo")
                  return false;
              call->resolve(std::string(arguments));
              return true;
          };
    const BackEnd webkit = webkit_back_end();
    const BackEnd webview2 = webview2_back_end();
    // Built from the back end's own origin, so that the table keeps testing "its own page" and
    // "the other's page" if an origin changes.
    const std::string webkit_page = origin_text(webkit.origin) + "/index.html";
    const std::string webview2_page = origin_text(webview2.origin) + "/index.html";
    // The two forms differ in where a failure shows. The WebKit back end sends it as an error
    // reply with the bare text. The WebView2 one sends an "ok" reply whose text is a message with
    // "ok":false inside, because the outcome has to travel next to the id. The back ends are held
    // by pointer and have to outlive the table.
    const std::tuple<const BackEnd*, std::string, std::string, std::string> cases[] = {
        {&webkit, webkit_page, R"({"name":"echo","args":"[1]"})", "ok [1]\n"},
        {&webkit, webkit_page, R"({"name":"nosuch","args":"{}"})",
            "error command \"nosuch\" not found\n"},
        // Each back end admits only its own page: the other window's origin is a stranger.
        {&webkit, webview2_page, R"({"name":"echo","args":"[1]"})",
            "error command refused for this page\n"},
        {&webview2, webview2_page, R"({"id":5,"message":"{\"name\":\"echo\",\"args\":\"[1]\"}"})",
            "ok {\"id\":5,\"ok\":true,\"value\":\"[1]\"}\n"},
        {&webview2, webview2_page, R"({"id":6,"message":"{\"name\":\"nosuch\",\"args\":\"{}\"}"})",
            "ok {\"id\":6,\"ok\":false,\"error\":\"command \\\"nosuch\\\" not found\"}\n"},
        {&webview2, webkit_page, R"({"id":7,"message":"{\"name\":\"echo\",\"args\":\"[1]\"}"})",
            "ok {\"id\":7,\"ok\":false,\"error\":\"command refused for this page\"}\n"},
        // Without an id no answer could find its call: nothing is sent.
        {&webview2, webview2_page, R"({"message":"{\"name\":\"echo\",\"args\":\"[1]\"}"})", ""},
    };
    for (const auto& [back_end, document, message, expected] : cases) {
        // New for each case, so that an empty text proves that this message was dropped.
        Sent sent;
        answer_page_message(*back_end, echo, document, message, sent.hook());
        EXPECT_EQ(sent.text(), expected) << message;
    }
}

TEST(bridge_back_ends, the_host_admits_the_origin_of_every_back_end)
{
    // The order counts too, as vectors are compared element by element: WebKit's origin comes
    // first.
    EXPECT_EQ(launcher_origins(),
        (std::vector<std::string> {"app://localhost", "http://quellbrand.localhost"}));
    // Repeats the origins as literals against the back ends themselves, so that the list above and
    // the back ends cannot drift apart unnoticed.
    EXPECT_TRUE(is_launcher_address(webkit_back_end().origin, "app://localhost/index.html"));
    EXPECT_TRUE(
        is_launcher_address(webview2_back_end().origin, "http://quellbrand.localhost/index.html"));
}

TEST(bridge_events, event_messages_carry_the_name_and_the_data_as_a_value)
{
    // The data goes in as a JSON value, not as a string of JSON text like the value of a reply, so
    // nothing in it is escaped.
    EXPECT_EQ(page_event_message("progress", R"({"files_done":1})"),
        R"({"event":"progress","data":{"files_done":1}})");
    // The name, in contrast, is a string, and a quote in it has to be escaped to keep the message
    // valid.
    EXPECT_EQ(page_event_message("a\"b", "null"), R"({"event":"a\"b","data":null})");
    // Here the data stands in the script as an expression, so detail is the array [1] itself and
    // not its text. The name is a quoted string joined to the prefix when the script runs.
    EXPECT_EQ(page_event_script("progress", "[1]"),
        R"(window.dispatchEvent(new CustomEvent("quellbrand:" + "progress", { detail: [1] }));)");
}

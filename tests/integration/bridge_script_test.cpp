// The page's wrapper script for a web view that answers with messages of its own (the
// reply_message form, as WebView2 does), run in a real JavaScript engine (JavaScriptCore,
// without a window) against the shared native checks and reply messages. The reply_object
// form is what the real window uses; the window tests in tests/e2e cover it.
//
// The stand-in endpoint behaves as window.chrome.webview does: postMessage hands the posted
// value on as its JSON text, and a reply posted as JSON reaches the "message" listeners as the
// parsed value in `data`.

#include "base/json.h"
#include "shell/bridge.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>
#include <memory>
#include <string>
#include <vector>

using namespace qb;
using namespace qb::shell;

namespace {

const PageOrigin k_origin {"app", "localhost"};

const char* k_endpoint = R"JS(
var window = globalThis;
var listeners = [];
window.chrome = { webview: {
    postMessage: (message) => native_post(JSON.stringify(message)),
    addEventListener: (type, listener) => { if (type === "message") listeners.push(listener); },
} };
var deliver = (text) => listeners.forEach((listener) => listener({ data: JSON.parse(text) }));
var results = {};
// Events the bridge dispatches on the window, as "<type> <detail as JSON>".
var events = [];
window.CustomEvent = function (type, init) { this.type = type; this.detail = init.detail; };
window.dispatchEvent = (event) => { events.push(event.type + " " + JSON.stringify(event.detail)); };
const call = async (name, args) => {
    try {
        return { ok: true, value: await window.quellbrand.invoke(name, args) };
    } catch (error) {
        return { ok: false, type: typeof error, error: error };
    }
};
const record = (key, promise) => promise.then((outcome) => { results[key] = outcome; });
)JS";

class PageScript : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_context = jsc_context_new();
        JSCValue* post = jsc_value_new_function(m_context, "native_post",
            G_CALLBACK(+[](const char* text, gpointer self) {
                static_cast<PageScript*>(self)->m_posted.emplace_back(text ? text : "");
            }),
            this, nullptr, G_TYPE_NONE, 1, G_TYPE_STRING);
        jsc_context_set_value(m_context, "native_post", post);
        g_object_unref(post);
        ASSERT_EQ(run(k_endpoint), "");
        ASSERT_EQ(run(bridge_script({ReplyForm::reply_message, "window.chrome.webview"})), "");
    }

    void TearDown() override { g_object_unref(m_context); }

    // Runs `code` and yields its completion value as text, or "exception: <message>".
    std::string evaluate(const std::string& code)
    {
        JSCValue* value = jsc_context_evaluate(m_context, code.c_str(), -1);
        std::string text;
        if (JSCException* exception = jsc_context_get_exception(m_context)) {
            text = std::string("exception: ") + jsc_exception_get_message(exception);
            jsc_context_clear_exception(m_context);
        } else if (!jsc_value_is_undefined(value)) {
            char* string = jsc_value_to_string(value);
            text = string;
            g_free(string);
        }
        g_object_unref(value);
        return text;
    }

    // Runs `code` for its effects: yields "exception: <message>" if it threw, else nothing.
    std::string run(const std::string& code) { return evaluate(code + "\nundefined;"); }

    // Acts as the back end until the page is quiet: reads every posted message with the
    // bridge, runs it, and delivers every reply message to the page.
    void pump()
    {
        while (!m_posted.empty() || !m_outgoing.empty()) {
            for (const std::string& text : std::exchange(m_posted, {})) {
                PageMessage read
                    = read_page_message(k_origin, document, text, ReplyForm::reply_message);
                if (!read.id) {
                    dropped.push_back(text);
                    continue;
                }
                current_id = *read.id;
                run_page_call(handler, std::move(read.command), [this, id = *read.id](Reply reply) {
                    m_outgoing.push_back(reply_message(id, reply));
                });
            }
            for (const std::string& reply : std::exchange(m_outgoing, {}))
                deliver(reply);
        }
    }

    void deliver(const std::string& reply_json)
    {
        EXPECT_EQ(run("deliver(" + json::quote(reply_json) + ")"), "") << reply_json;
    }

    std::string result(const std::string& key)
    {
        return evaluate("JSON.stringify(results[" + json::quote(key) + "])");
    }

    std::string document = "app://localhost/index.html";
    PageCommandHandler handler;
    // The id of the message being run, for handlers that answer out of turn.
    std::uint64_t current_id = 0;
    std::vector<std::string> dropped;

private:
    JSCContext* m_context = nullptr;
    std::vector<std::string> m_posted;
    std::vector<std::string> m_outgoing;
};

} // namespace

TEST_F(PageScript, calls_are_answered_by_id_with_values_and_plain_error_texts)
{
    std::shared_ptr<PageCall> late;
    std::shared_ptr<PageCall> garbled;
    std::uint64_t garbled_id = 0;
    handler = [&](std::string_view name, std::string_view args, std::shared_ptr<PageCall> call) {
        if (name == "library")
            call->resolve(R"([{"id":"bf1942","b":1,"a":2}])");
        else if (name == "echo")
            call->resolve(std::string(args));
        else if (name == "fail")
            call->reject("Already updating");
        else if (name == "late")
            late = call;
        else if (name == "garbled") {
            garbled = call;
            garbled_id = current_id;
        } else if (name != "drop")
            return false;
        return true;
    };
    ASSERT_EQ(run(R"JS(
record("late", call("late", {}));
record("library", call("library", {}));
record("noArguments", call("echo"));
record("echo", call("echo", { b: [1, "two"], a: null, text: "\u00e9\u0000" }));
record("failure", call("fail", {}));
record("unknown", call("nosuch", {}));
record("withNul", call("library\u0000x", {}));
record("withLoneSurrogate", call("library\uD800x", {}));
record("nameless", call(42, {}));
record("unserialisable", call("library", { n: 1n }));
record("dropped", call("drop", {}));
record("garbled", call("garbled", {}));
)JS"),
        "");
    pump();

    const std::pair<const char*, const char*> settled[] = {
        // Values keep the order of their members.
        {"library", R"({"ok":true,"value":[{"id":"bf1942","b":1,"a":2}]})"},
        {"noArguments", R"({"ok":true,"value":{}})"},
        {"echo", R"({"ok":true,"value":{"b":[1,"two"],"a":null,"text":"é\u0000"}})"},
        {"failure", R"({"ok":false,"type":"string","error":"Already updating"})"},
        {"unknown", R"({"ok":false,"type":"string","error":"command \"nosuch\" not found"})"},
        // Names are whole strings: a NUL character stays in the name, and a lone surrogate
        // refuses the call, whose id still reaches the back end.
        {"withNul",
            R"({"ok":false,"type":"string","error":"command \"library\\u0000x\" not found"})"},
        {"withLoneSurrogate",
            R"({"ok":false,"type":"string","error":"malformed command message"})"},
        {"nameless", R"({"ok":false,"type":"string","error":"command name must be a string"})"},
        {"dropped", R"({"ok":false,"type":"string","error":"command ended without an answer"})"},
    };
    for (auto [key, expected] : settled)
        EXPECT_EQ(result(key), expected) << key;
    EXPECT_EQ(evaluate("typeof results.unserialisable.error"), "string");
    EXPECT_NE(evaluate("results.unserialisable.error").find("BigInt"), std::string::npos)
        << evaluate("results.unserialisable.error");

    // Messages that answer no waiting call are left alone.
    ASSERT_TRUE(late && garbled);
    for (const char* noise : {R"({"id":999,"ok":true,"value":"1"})", R"("hello")", "null", "[1]",
             R"({"ok":true,"value":"1"})", R"({"id":"1","ok":true,"value":"1"})"})
        deliver(noise);
    EXPECT_EQ(result("late"), "");

    // A reply of the wrong shape rejects its call, and a later one for the same id is ignored.
    deliver(R"({"id":)" + std::to_string(garbled_id) + R"(,"ok":"yes","value":"1"})");
    garbled->resolve("true");
    garbled.reset();
    // The first call, answered last, still finds its own promise.
    late->resolve(R"("late answer")");
    late.reset();
    pump();
    EXPECT_EQ(
        result("garbled"), R"({"ok":false,"type":"string","error":"malformed command reply"})");
    EXPECT_EQ(result("late"), R"({"ok":true,"value":"late answer"})");
    EXPECT_TRUE(dropped.empty());
}

TEST_F(PageScript, other_documents_are_refused_and_messages_without_an_id_are_dropped)
{
    int handled = 0;
    handler = [&](std::string_view, std::string_view, std::shared_ptr<PageCall> call) {
        ++handled;
        call->resolve("null");
        return true;
    };
    document = "app://elsewhere/index.html";
    ASSERT_EQ(run(R"JS(record("refused", call("library", {}));)JS"), "");
    pump();
    EXPECT_EQ(result("refused"),
        R"({"ok":false,"type":"string","error":"command refused for this page"})");

    // Posting past the wrapper, without an envelope, reaches nothing.
    document = "app://localhost/index.html";
    ASSERT_EQ(
        run(R"JS(window.chrome.webview.postMessage({ name: "library", args: "{}" });)JS"), "");
    pump();
    EXPECT_EQ(dropped, (std::vector<std::string> {R"({"name":"library","args":"{}"})"}));
    EXPECT_EQ(handled, 0);
}

TEST_F(PageScript, the_page_gets_one_frozen_call_function)
{
    EXPECT_EQ(evaluate("JSON.stringify(Object.keys(window.quellbrand))"), R"(["invoke"])");
    EXPECT_EQ(evaluate("Object.isFrozen(window.quellbrand)"), "true");
    EXPECT_EQ(evaluate("Object.keys(window).includes(\"quellbrand\")"), "true");
    EXPECT_EQ(evaluate(R"JS(
window.quellbrand = null;
window.quellbrand.invoke = null;
typeof window.quellbrand.invoke)JS"),
        "function");
}

TEST_F(PageScript, events_reach_the_window_alike_in_both_reply_forms)
{
    std::string data = R"({"phase":"downloading","files_done":1,"text":"a \u00B7 \"b\"\u2028"})";
    // The reply_message form: a message without an id, read by the wrapper.
    deliver(page_event_message("progress", data));
    // The reply_object form: the back end runs the script in the page.
    ASSERT_EQ(run(page_event_script("progress", data)), "");
    // The detail is the data's value, as the page's own JSON writer gives it back.
    std::string expected = "quellbrand:progress " + evaluate("JSON.stringify(" + data + ")");
    ASSERT_EQ(expected.find("\\u00B7"), std::string::npos);
    EXPECT_EQ(evaluate("JSON.stringify(events)"),
        json::write(json::make_array({json::make_string(expected), json::make_string(expected)})));

    // A message with an id is a reply, whatever else it holds: it is never taken for an event,
    // and one that answers no call is dropped.
    run("events = [];");
    deliver(R"({"id":7,"event":"progress","data":{}})");
    deliver(R"({"event":7,"data":{}})");
    EXPECT_EQ(evaluate("JSON.stringify(events)"), "[]");
}

#include "shell/bridge.h"

#include "base/ascii.h"
#include "base/json.h"
#include "base/utf8.h"

#include <atomic>
#include <utility>

namespace qb::shell {

namespace {

// The text with its percent escapes decoded, or nothing when a "%" does not start an escape
// of two hexadecimal digits.
std::optional<std::string> percent_decode(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        int high = i + 1 < text.size() ? hex_digit_value(text[i + 1]) : -1;
        int low = i + 2 < text.size() ? hex_digit_value(text[i + 2]) : -1;
        if (high < 0 || low < 0)
            return std::nullopt;
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return decoded;
}

// An address of the form scheme "://" authority rest, cut at its first delimiters.
struct AddressParts {
    std::string_view scheme;
    std::string_view authority;
    // From the end of the authority up to the first "?" or "#".
    std::string_view path;
};

std::optional<AddressParts> split_address(std::string_view address)
{
    std::size_t colon = address.find(':');
    if (colon == std::string_view::npos || address.substr(colon + 1, 2) != "//")
        return std::nullopt;
    AddressParts parts;
    parts.scheme = address.substr(0, colon);
    std::string_view rest = address.substr(colon + 3);
    std::size_t authority_end = rest.find_first_of("/?#");
    parts.authority = rest.substr(0, authority_end);
    if (authority_end != std::string_view::npos) {
        rest.remove_prefix(authority_end);
        parts.path = rest.substr(0, rest.find_first_of("?#"));
    }
    return parts;
}

// The name and arguments of a command message, read strictly: one object with exactly one
// string member of each name.
Result<PageCommand> read_command(std::string_view message_json)
{
    auto document = json::Document::parse(message_json);
    if (!document)
        return fail(std::string(k_malformed_message));
    auto object = json::ObjectReader::open(*document, document->root());
    if (!object)
        return fail(std::string(k_malformed_message));
    auto name = object->string("name");
    auto args = object->string("args");
    if (!name || !args)
        return fail(std::string(k_malformed_message));
    return PageCommand {std::move(*name), std::move(*args)};
}

// The envelope of the reply_message form: the call's id, when it reads, and the command's
// JSON text.
struct Envelope {
    std::optional<std::uint64_t> id;
    std::optional<std::string> message;
};

Envelope read_envelope(std::string_view envelope_json)
{
    Envelope envelope;
    auto document = json::Document::parse(envelope_json);
    if (!document)
        return envelope;
    auto object = json::ObjectReader::open(*document, document->root());
    if (!object)
        return envelope;
    if (auto id = object->unsigned_integer("id"))
        envelope.id = *id;
    if (auto message = object->string("message"))
        envelope.message = std::move(*message);
    return envelope;
}

// One page call answered through one hook exactly once: by the program, or, when the program
// lets go of it without an answer, by its destructor.
class BridgeCall final : public PageCall {
public:
    explicit BridgeCall(std::function<void(Reply)> send)
        : m_send(std::move(send))
    {
    }

    ~BridgeCall() override { answer(Reply {false, std::string(k_unanswered)}); }

    void resolve(std::string json) override { answer(Reply {true, std::move(json)}); }
    void reject(std::string error) override { answer(Reply {false, std::move(error)}); }

private:
    // Answers may race on different threads; the first one wins and the rest are dropped.
    void answer(Reply reply)
    {
        if (!m_answered.exchange(true))
            m_send(std::move(reply));
    }

    std::function<void(Reply)> m_send;
    std::atomic<bool> m_answered {false};
};

// Only web addresses leave the launcher, so a page cannot make it start other handlers. The
// back ends hand over addresses as their web views write them, with the scheme in lower case.
bool is_web_address(std::string_view address)
{
    return address.starts_with("https://") || address.starts_with("http://");
}

// The one statement that hands an event to the page, whichever way it came: `name` and `data`
// are JavaScript expressions for the event's name and its data.
std::string dispatch_statement(std::string_view name, std::string_view data)
{
    return "window.dispatchEvent(new CustomEvent(" + json::quote(k_page_event_prefix) + " + "
        + std::string(name) + ", { detail: " + std::string(data) + " }));";
}

// The part of the wrapper that sends one message, {name, args}, and yields a promise of the
// answer text: the reply object's promise, or one kept until the reply message with its id
// comes back.
std::string post_function(ReplyForm form)
{
    if (form == ReplyForm::reply_object)
        return "    const post = endpoint.postMessage.bind(endpoint);\n";
    return R"JS(    const waiting = new Map();
    let lastId = 0;
    endpoint.addEventListener("message", (event) => {
        const reply = event.data;
        if (typeof reply !== "object" || reply === null)
            return;
        // A message without an id answers no call: it is an event from the native side.
        if (!("id" in reply) && typeof reply.event === "string") {
            )JS"
        + dispatch_statement("reply.event", "reply.data") + R"JS(
            return;
        }
        // Messages that answer no call of this document are not the bridge's to take.
        if (!waiting.has(reply.id))
            return;
        const call = waiting.get(reply.id);
        waiting.delete(reply.id);
        if (reply.ok === true && typeof reply.value === "string")
            call.resolve(reply.value);
        else if (reply.ok === false && typeof reply.error === "string")
            call.reject(reply.error);
        else
            call.reject("malformed command reply");
    });
    const post = (message) => new Promise((resolve, reject) => {
        const id = ++lastId;
        waiting.set(id, { resolve: resolve, reject: reject });
        try {
            // The command goes as JSON text, which always reaches the back end readable.
            endpoint.postMessage({ id: id, message: JSON.stringify(message) });
        } catch (error) {
            waiting.delete(id);
            reject(error);
        }
    });
)JS";
}

} // namespace

bool is_launcher_address(const PageOrigin& origin, std::string_view address)
{
    auto decoded = percent_decode(address);
    if (!decoded || decoded->find('\0') != std::string::npos || !utf8::is_valid(*decoded))
        return false;
    auto parts = split_address(address);
    if (!parts || !equal_ignoring_ascii_case(parts->scheme, origin.scheme))
        return false;
    // The authority is the host alone, with at most an empty port after it. User information
    // needs no check of its own: its "@" would be part of the host, which the configured host
    // never is.
    std::string_view authority = parts->authority;
    std::size_t colon = authority.find(':');
    if (colon != std::string_view::npos && colon + 1 != authority.size())
        return false;
    auto host = percent_decode(authority.substr(0, colon));
    return host && equal_ignoring_ascii_case(*host, origin.host);
}

std::string bridge_script(const PageTransport& transport)
{
    // The promise of a post rejects with an Error object, or with whatever the reply carried;
    // the page is promised the plain error text.
    return "(() => {\n    const endpoint = " + transport.endpoint + ";\n"
        + post_function(transport.form)
        + R"JS(    const plain = (error) => String(error && error.message !== undefined ? error.message : error);
    const invoke = (name, args) => {
        if (typeof name !== "string")
            return Promise.reject("command name must be a string");
        let text;
        try {
            text = JSON.stringify(args === undefined ? {} : args);
        } catch (error) {
            return Promise.reject(plain(error));
        }
        // The answer comes as JSON text: a value handed over as a JavaScript object would
        // lose the order of its members on the way.
        return post({ name: name, args: text }).then(
            (answer) => JSON.parse(answer),
            (error) => { throw plain(error); });
    };
    Object.defineProperty(window, "quellbrand", {
        value: Object.freeze({ invoke: invoke }),
        enumerable: true,
    });
})();)JS";
}

std::string origin_text(const PageOrigin& origin)
{
    return origin.scheme + "://" + origin.host;
}

BackEnd webkit_back_end()
{
    return BackEnd {
        PageOrigin {"app", "localhost"},
        PageTransport {ReplyForm::reply_object, "window.webkit.messageHandlers.quellbrand"},
    };
}

BackEnd webview2_back_end()
{
    return BackEnd {
        PageOrigin {"http", "quellbrand.localhost"},
        PageTransport {ReplyForm::reply_message, "window.chrome.webview"},
    };
}

std::vector<std::string> launcher_origins()
{
    return {origin_text(webkit_back_end().origin), origin_text(webview2_back_end().origin)};
}

std::string command_not_found(std::string_view name)
{
    return "command " + json::quote(name) + " not found";
}

PageMessage read_page_message(const PageOrigin& origin, std::string_view document_address,
    std::string_view message_json, ReplyForm form)
{
    std::optional<std::string> command_json;
    PageMessage message {std::nullopt, fail(std::string(k_malformed_message))};
    if (form == ReplyForm::reply_object) {
        command_json = std::string(message_json);
    } else {
        Envelope envelope = read_envelope(message_json);
        message.id = envelope.id;
        command_json = std::move(envelope.message);
    }
    // The view lets every document it shows post messages; only the launcher's own page may
    // reach the commands.
    if (!is_launcher_address(origin, document_address))
        message.command = fail(std::string(k_refused_for_page));
    else if (command_json)
        message.command = read_command(*command_json);
    return message;
}

std::string reply_message(std::uint64_t id, const Reply& reply)
{
    return json::write(json::make_object({
        {"id", 0, json::make_number(id)},
        {"ok", 0, json::make_boolean(reply.ok)},
        {reply.ok ? "value" : "error", 0, json::make_string(reply.text)},
    }));
}

void run_page_call(
    const PageCommandHandler& handler, Result<PageCommand> command, std::function<void(Reply)> send)
{
    if (!command) {
        send(Reply {false, command.error()});
        return;
    }
    auto call = std::make_shared<BridgeCall>(std::move(send));
    if (!handler(command->name, command->args, call))
        call->reject(command_not_found(command->name));
}

void answer_page_message(const BackEnd& back_end, const PageCommandHandler& handler,
    std::string_view document_address, std::string_view message_json,
    std::function<void(Reply)> send)
{
    ReplyForm form = back_end.transport.form;
    PageMessage read = read_page_message(back_end.origin, document_address, message_json, form);
    if (form == ReplyForm::reply_object) {
        run_page_call(handler, std::move(read.command), std::move(send));
        return;
    }
    if (!read.id)
        return;
    run_page_call(handler, std::move(read.command),
        [send = std::move(send), id = *read.id](const Reply& reply) {
            send(Reply {true, reply_message(id, reply)});
        });
}

std::string page_event_script(std::string_view name, std::string_view data_json)
{
    // JSON text is a JavaScript expression of the same value.
    return dispatch_statement(json::quote(name), data_json);
}

std::string page_event_message(std::string_view name, std::string_view data_json)
{
    return "{\"event\":" + json::quote(name) + ",\"data\":" + std::string(data_json) + "}";
}

Result<AssetResponse> answer_asset(
    const PageOrigin& origin, std::span<const Asset> assets, std::string_view address)
{
    if (is_launcher_address(origin, address)) {
        if (const Asset* asset = find_asset(assets, split_address(address)->path))
            return AssetResponse {200, "OK", asset->content_type, asset->bytes};
    }
    return fail(std::string(address) + " not found");
}

NavigationVerdict decide_navigation(const PageOrigin& origin, const Navigation& navigation)
{
    if (navigation.kind != NavigationKind::new_window
        && is_launcher_address(origin, navigation.target))
        return NavigationVerdict::stay;
    // Script can click a link itself, and open windows on its own, so the kind alone is not
    // enough: only the user's own gesture may start the browser.
    bool followed = navigation.user_gesture
        && (navigation.kind == NavigationKind::link_click
            || navigation.kind == NavigationKind::new_window);
    if (followed && is_launcher_address(origin, navigation.document)
        && is_web_address(navigation.target))
        return NavigationVerdict::open_externally;
    return NavigationVerdict::refuse;
}

} // namespace qb::shell

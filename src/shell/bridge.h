#pragma once

// The page bridge: every decision a window shell makes about the page it shows, as plain
// functions over texts and bytes that every web view back end shares. A back end only carries
// things: it hands the page's messages, its asset requests and its navigations to these
// functions and does what they answer, so a second back end fills in a few hooks and cannot
// drift from the first in what it allows.
//
// The protocol. The wrapper script (`bridge_script`) gives the page
// `window.quellbrand.invoke(name, args)`, which checks that the name is a string, turns the
// arguments into JSON text and posts one message per call. Every call is answered exactly once
// with a Reply: the JSON text of the command's value, which the wrapper parses, or a plain
// error text, with which its promise rejects. How the reply finds its call depends on the web
// view (ReplyForm):
//   reply_object   The view gives every message a reply object of its own (WebKit). The page
//                  posts {"name": <string>, "args": <JSON text>} and the answer goes to the
//                  reply object.
//   reply_message  The view can only post messages back to the page (WebView2). The page
//                  posts {"id": <call id>, "message": <JSON text of {name, args}>} and the
//                  back end answers with the reply message `reply_message` builds:
//                  {"id": n, "ok": true, "value": <JSON text>} or
//                  {"id": n, "ok": false, "error": <text>}.
//                  The command travels as JSON text inside the envelope so that the envelope
//                  always reads, whatever the name holds: a name the strict reader refuses
//                  must refuse the call, not lose the id its refusal is sent to.
//
// Events. Outside any call, the native side can tell the page things while they happen (an
// update run's progress). The page listens for them on `window` as CustomEvents named
// k_page_event_prefix followed by the event's name, the event's data in `detail`. In the
// reply_object form the back end runs page_event_script in the page; in the reply_message form
// it posts page_event_message, {"event": <name>, "data": <value>}, which has no id and which the
// wrapper script dispatches in the same way. Events are posted on the window thread, in order
// with the replies, and only while the launcher's own page is shown.
//
// The name and arguments are read with the strict JSON reader from the message's JSON text,
// so a NUL character or a lone surrogate in the name never passes for a shorter name: the NUL
// stays part of it and the lone surrogate refuses the message.

#include "base/result.h"
#include "shell/assets.h"
#include "shell/shell.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qb::shell {

// The launcher page's own origin, scheme "://" host with no port. The host is an ASCII domain
// name (no brackets, colon, "@" or percent sign).
struct PageOrigin {
    std::string scheme;
    std::string host;
};

// scheme "://" host, as a browser sends it in an Origin header.
std::string origin_text(const PageOrigin& origin);

// True when `address` is an address of the launcher's own origin. Accepted are addresses of
// the form scheme "://" host [":"] [path] ["?" query] ["#" fragment] where
//   - the scheme equals the configured one, ignoring ASCII case;
//   - the authority (up to the first "/", "?" or "#") is the host alone, possibly followed by
//     a ":" with nothing after it, so user information ("user@") and a port (even ":0")
//     refuse the address;
//   - the host, its percent escapes decoded, equals the configured one ignoring ASCII case
//     ("local%68ost" and "LOCALHOST" are the launcher's host, "localhost." is not);
//   - every "%" in the whole address starts an escape of two hexadecimal digits, and the
//     address with its escapes decoded is valid UTF-8 without a NUL character.
// A host with non-ASCII characters never matches, even one that IDNA would map onto the
// configured host (with a full-width "ｌ", a long "ſ" or a soft hyphen in it): only the
// launcher itself makes addresses of its origin, and it writes them in ASCII.
bool is_launcher_address(const PageOrigin& origin, std::string_view address);

// ---------------------------------------------------------------------------------------------
// Page messages and their answers.

enum class ReplyForm {
    reply_object,
    reply_message,
};

// How the wrapper script reaches its back end.
struct PageTransport {
    ReplyForm form = ReplyForm::reply_object;
    // A JavaScript expression, evaluated once when the wrapper runs, for the object the page
    // posts to. For reply_object its `postMessage(message)` returns a promise of the answer
    // text, rejected with an Error or a text. For reply_message its `postMessage(message)`
    // hands the message on, and its `addEventListener("message", listener)` delivers the back
    // end's reply messages as objects in the events' `data`, as window.chrome.webview does.
    std::string endpoint;
};

// One window back end as the page meets it: the origin it serves the launcher page on, and how
// the page's wrapper reaches it. Each back end takes its own from here, and the host web
// service admits every one of them (launcher_origins), so no origin is written anywhere else.
struct BackEnd {
    PageOrigin origin;
    PageTransport transport;
};

// The WebKitGTK window: its own scheme app://localhost, which WebKit lets the program answer
// and sends as the page's origin, and a script message handler that gives every message a
// reply object.
BackEnd webkit_back_end();

// The WebView2 window: http://quellbrand.localhost, a name below .localhost that never leaves
// the machine and whose every request the view lets the program answer (a scheme of its own
// would need the registration that older runtimes lack), and the view's web messages, which
// can only be answered by messages.
BackEnd webview2_back_end();

// The origins of every back end's page, in the order above: the origins a host web service
// must admit for the launcher's own page.
std::vector<std::string> launcher_origins();

// The script every launcher document runs before its own scripts. It defines
// `window.quellbrand` (frozen, enumerable) and nothing else on the page's global scope.
std::string bridge_script(const PageTransport& transport);

inline constexpr std::string_view k_refused_for_page = "command refused for this page";
inline constexpr std::string_view k_malformed_message = "malformed command message";
// The answer to a call that the program dropped without answering it: a reply object dropped
// that way would resolve the page's promise with undefined, as if the command had succeeded.
inline constexpr std::string_view k_unanswered = "command ended without an answer";

// `command "<name>" not found`, the name written as a JSON string.
std::string command_not_found(std::string_view name);

struct PageCommand {
    // Whole byte strings, valid UTF-8; the name may hold NUL characters.
    std::string name;
    // The JSON text of the arguments as the page sent it; the command table reads it.
    std::string args;
};

// One message from the page, read.
struct PageMessage {
    // The call's id, for the reply_message form only. Absent in the reply_object form, and
    // when the envelope has no id that reads as an unsigned integer: then no answer can reach
    // the page, which never sends such a message through its wrapper, and the message is
    // dropped.
    std::optional<std::uint64_t> id;
    // The command, or the text the call is refused with: k_refused_for_page when
    // `document_address` is not of the launcher's origin (checked first), k_malformed_message
    // when the command is not an object with exactly one string "name" and one string "args"
    // (in the reply_message form, also when the envelope has no string "message" holding it).
    Result<PageCommand> command;
};

// Reads the JSON text of one message that the document at `document_address` posted.
// Members other than those of the form are ignored.
PageMessage read_page_message(const PageOrigin& origin, std::string_view document_address,
    std::string_view message_json, ReplyForm form);

// The answer to one call.
struct Reply {
    // True: `text` is the JSON text of the command's value. False: `text` is the error text.
    bool ok = false;
    std::string text;
};

// The reply message (reply_message form) answering call `id`.
std::string reply_message(std::uint64_t id, const Reply& reply);

// Answers one message that the document at `document_address` posted to `back_end`: reads it,
// and refuses it or hands it to `handler` as run_page_call does. `send` is called at most once,
// on whichever thread the answer is given, with what the back end hands to the page: in the
// reply_object form the Reply itself, for the message's reply object; in the reply_message
// form a Reply whose `ok` is true and whose `text` is the reply message to post. A message of
// the reply_message form without a readable id did not come through the wrapper and no answer
// could find its call: it is dropped and `send` is never called.
void answer_page_message(const BackEnd& back_end, const PageCommandHandler& handler,
    std::string_view document_address, std::string_view message_json,
    std::function<void(Reply)> send);

// Answers one read message: a refused one at once with its refusal, an accepted one through
// `handler`, which answers it now or later, from any thread. A name the handler does not know
// is answered with `command_not_found`, and a call the handler drops unanswered with
// k_unanswered. `send` is called exactly once, on whichever thread the answer is given (for a
// dropped call, the thread that lets go of it last); it carries the reply to the page.
void run_page_call(const PageCommandHandler& handler, Result<PageCommand> command,
    std::function<void(Reply)> send);

// The page's events are named this and then the event's own name ("quellbrand:progress").
inline constexpr std::string_view k_page_event_prefix = "quellbrand:";

// The script that hands the event `name` with the JSON text `data_json` to the page
// (reply_object form). `data_json` must be JSON text written by the program's own writer.
std::string page_event_script(std::string_view name, std::string_view data_json);

// The message that carries the event to the wrapper script (reply_message form).
std::string page_event_message(std::string_view name, std::string_view data_json);

// ---------------------------------------------------------------------------------------------
// Page files.

struct AssetResponse {
    int status = 200;
    std::string_view reason;
    std::string_view content_type;
    // The asset's bytes; they live as long as the asset table.
    std::string_view bytes;
};

// The answer to a request for `address`: the asset whose path equals the address's path
// exactly (its escapes kept, its query and fragment left out) when the address is of the
// launcher's origin. Fails with "<address> not found" otherwise.
Result<AssetResponse> answer_asset(
    const PageOrigin& origin, std::span<const Asset> assets, std::string_view address);

// ---------------------------------------------------------------------------------------------
// Navigation.

enum class NavigationKind {
    // A link followed in the view (clicked, or activated from the keyboard).
    link_click,
    // A new window asked for, by a link or by script.
    new_window,
    // Anything else: an assigned location, a form, a frame's address, a redirect, a reload.
    other,
};

struct Navigation {
    // Where the view or one of its frames would go.
    std::string_view target;
    NavigationKind kind = NavigationKind::other;
    // Whether the user's own gesture started it, rather than script on its own.
    bool user_gesture = false;
    // The address of the document the view shows now.
    std::string_view document;
};

enum class NavigationVerdict {
    // Let the view go there.
    stay,
    // Refuse it and do nothing else.
    refuse,
    // Refuse it and hand the target to the system opener.
    open_externally,
};

// Navigations never leave the launcher's origin, and the launcher has one window, so a new
// window is never opened inside it. A link the user follows, or a new window the page asks
// for in answer to the user, goes to the system opener when it is an http or https address
// and the launcher's own page is shown; everything else that would take the view elsewhere is
// refused.
NavigationVerdict decide_navigation(const PageOrigin& origin, const Navigation& navigation);

} // namespace qb::shell

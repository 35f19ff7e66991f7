// The window shell on WebKitGTK 6.0 (GTK 4).
//
// One GtkApplication with one window holding one web view. The page is served from the asset
// table on the custom scheme given by the configuration, and the only way from the page to
// native code is one script message handler whose replies are always answered on the main
// loop. Navigation never leaves the launcher's origin: links to other addresses go to the
// system's default handler instead.

#include "platform/json.h"
#include "platform/opener.h"
#include "platform/shell.h"

#include <atomic>
#include <cstdlib>
#include <gtk/gtk.h>
#include <string>
#include <utility>
#include <webkit/webkit.h>

#ifdef QB_TEST_HOOKS
#include "platform/shell_test_hook_gtk.h"
#endif

namespace qb::platform {

namespace {

// The name under which the page's wrapper posts messages. It is not part of the page's
// interface: the page only uses `window.quellbrand.invoke`.
constexpr const char* k_handler_name = "quellbrand";

// The script that every launcher document gets before its own scripts run. The promise of
// `postMessage` rejects with an Error object; the page is promised the plain error text.
constexpr const char* k_bridge_script = R"JS((() => {
    const handler = window.webkit.messageHandlers.quellbrand;
    const post = handler.postMessage.bind(handler);
    const invoke = (name, args) => {
        if (typeof name !== "string")
            return Promise.reject("command name must be a string");
        let text;
        try {
            text = JSON.stringify(args === undefined ? {} : args);
        } catch (error) {
            return Promise.reject(String(error && error.message !== undefined ? error.message : error));
        }
        // The answer comes as JSON text: a value handed over as a JavaScript object would
        // lose the order of its members on the way.
        return post({ name: name, args: text }).then(
            (answer) => JSON.parse(answer),
            (error) => { throw String(error && error.message !== undefined ? error.message : error); });
    };
    Object.defineProperty(window, "quellbrand", {
        value: Object.freeze({ invoke: invoke }),
        enumerable: true,
    });
})();)JS";

// Everything the signal handlers need, alive from `run_shell` to its return.
struct Shell {
    const ShellConfig* config = nullptr;
    PageCommandHandler handler;
    GtkApplication* application = nullptr;
    WebKitWebView* view = nullptr;
    std::string origin;
    std::string first_uri;
};

// Answers are handed to the page as JSON text, in a context that belongs to the main thread
// and lives as long as the process, because a late answer from a worker may come at any time.
JSCContext* reply_context()
{
    static JSCContext* context = jsc_context_new();
    return context;
}

// Hands `work` to the main loop. Runs it at once when called on the main thread while the
// loop owns its context, otherwise queues it.
template<typename Work> void on_main_loop(Work work)
{
    auto* boxed = new Work(std::move(work));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<Work*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<Work*>(data); });
}

// One page call. The reply object is kept until the call is answered; an answer given from a
// worker thread is carried to the main loop, where WebKit expects it.
class GtkPageCall final : public PageCall {
public:
    explicit GtkPageCall(WebKitScriptMessageReply* reply)
        : m_reply(webkit_script_message_reply_ref(reply))
    {
    }

    ~GtkPageCall() override
    {
        // A reply that is dropped unanswered would resolve the page's promise with undefined,
        // which the page would take for success.
        if (!m_answered.exchange(true))
            send(false, "command ended without an answer");
    }

    void resolve(std::string json) override
    {
        if (!m_answered.exchange(true))
            send(true, std::move(json));
    }

    void reject(std::string error) override
    {
        if (!m_answered.exchange(true))
            send(false, std::move(error));
    }

private:
    void send(bool success, std::string text)
    {
        WebKitScriptMessageReply* reply = std::exchange(m_reply, nullptr);
        on_main_loop([reply, success, text = std::move(text)] {
            if (success) {
                JSCValue* value = jsc_value_new_string(reply_context(), text.c_str());
                webkit_script_message_reply_return_value(reply, value);
                g_object_unref(value);
            } else {
                webkit_script_message_reply_return_error_message(reply, text.c_str());
            }
            webkit_script_message_reply_unref(reply);
        });
    }

    WebKitScriptMessageReply* m_reply;
    std::atomic<bool> m_answered {false};
};

// True when `uri` is a document of the launcher's own origin: the configured scheme and host,
// with no port and no user information.
bool is_launcher_uri(const Shell& shell, const char* uri)
{
    if (!uri)
        return false;
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (!parsed)
        return false;
    const char* scheme = g_uri_get_scheme(parsed);
    const char* host = g_uri_get_host(parsed);
    bool same = scheme && host && g_ascii_strcasecmp(scheme, shell.config->scheme.c_str()) == 0
        && g_ascii_strcasecmp(host, shell.config->host.c_str()) == 0 && g_uri_get_port(parsed) == -1
        && g_uri_get_userinfo(parsed) == nullptr;
    g_uri_unref(parsed);
    return same;
}

// Reads a string member as its whole byte string. The string's own UTF-8 conversion loses
// everything after a NUL character (as a C string) or a lone surrogate (JavaScriptCore stops
// converting there), so "library\u0000x" or "library\uD800x" would pass for "library". Its
// JSON text escapes both, and the strict reader gives back the whole string or refuses it.
std::string string_property(JSCValue* object, const char* name, bool& ok)
{
    JSCValue* member = jsc_value_object_get_property(object, name);
    std::string text;
    ok = member && jsc_value_is_string(member);
    if (ok) {
        char* quoted = jsc_value_to_json(member, 0);
        auto parsed = json::Document::parse(quoted ? quoted : "");
        g_free(quoted);
        ok = parsed && parsed->root().kind == json::Kind::string;
        if (ok)
            text = parsed->root().text;
    }
    if (member)
        g_object_unref(member);
    return text;
}

gboolean on_page_message(
    WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data)
{
    auto& shell = *static_cast<Shell*>(data);
    // The handler is visible to every document the view shows; only the launcher's own page
    // may reach the commands. Navigation away from it is refused as well, so this is the
    // second of two locks.
    if (!is_launcher_uri(shell, webkit_web_view_get_uri(shell.view))) {
        webkit_script_message_reply_return_error_message(reply, "command refused for this page");
        return TRUE;
    }
    bool has_name = false;
    bool has_args = false;
    std::string name;
    std::string args;
    if (jsc_value_is_object(message)) {
        name = string_property(message, "name", has_name);
        args = string_property(message, "args", has_args);
    }
    if (!has_name || !has_args) {
        webkit_script_message_reply_return_error_message(reply, "malformed command message");
        return TRUE;
    }
    auto call = std::make_shared<GtkPageCall>(reply);
    if (!shell.handler(name, args, call))
        call->reject("command " + json::quote(name) + " not found");
    return TRUE;
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer data)
{
    auto& shell = *static_cast<Shell*>(data);
    const Asset* asset = nullptr;
    if (is_launcher_uri(shell, webkit_uri_scheme_request_get_uri(request)))
        asset = find_asset(shell.config->assets, webkit_uri_scheme_request_get_path(request));
    if (!asset) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found",
            webkit_uri_scheme_request_get_uri(request));
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The bytes live in the executable for the whole process, so the stream need not copy them.
    GInputStream* stream = g_memory_input_stream_new_from_data(
        asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr);
    WebKitURISchemeResponse* response
        = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
    std::string type(asset->content_type);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    // Without the header itself, fetch() sees no content type at all.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// Hands an address outside the launcher to the user's default handler. Only web addresses go
// out, so a page cannot make the launcher run other handlers.
void open_externally(const char* uri)
{
    if (!uri || !(g_str_has_prefix(uri, "https://") || g_str_has_prefix(uri, "http://")))
        return;
    auto opened = open_uri(uri);
    // A windowed program has nowhere else to show this.
    if (!opened)
        g_printerr("cannot open %s: %s\n", uri, opened.error().c_str());
}

gboolean on_decide_policy(
    WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    auto& shell = *static_cast<Shell*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION
        && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The launcher has one window, so a new window is never opened inside it.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_launcher_uri(shell, uri))
        return FALSE;
    // Links the user follows, and windows the page opens in answer to the user, leave through
    // the system opener; anything else that tries to take the view or a frame in it elsewhere
    // (an assigned location, a frame's address, a redirect) is simply refused. A link click
    // alone is not enough: script can click a link itself, and only the user's own gesture may
    // start the browser.
    bool followed = webkit_navigation_action_is_user_gesture(action)
        && (webkit_navigation_action_get_navigation_type(action)
                == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED
            || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION);
    if (followed && is_launcher_uri(shell, webkit_web_view_get_uri(shell.view)))
        open_externally(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void on_activate(GtkApplication* application, gpointer data)
{
    auto& shell = *static_cast<Shell*>(data);
    const ShellConfig& config = *shell.config;

    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(
        context, config.scheme.c_str(), on_asset_request, &shell, nullptr);
    // The page calls host web services on other origins with fetch(); the scheme must take
    // part in CORS for WebKit to send those requests with the page's origin.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, config.scheme.c_str());

    std::string data_folder = config.data_folder.string();
    std::string cache_folder = config.cache_folder.string();
    WebKitNetworkSession* session
        = webkit_network_session_new(data_folder.c_str(), cache_folder.c_str());

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string pattern = shell.origin + "/*";
    const char* allowed[] = {pattern.c_str(), nullptr};
    WebKitUserScript* script
        = webkit_user_script_new(k_bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_signal_connect(content,
        (std::string("script-message-with-reply-received::") + k_handler_name).c_str(),
        G_CALLBACK(on_page_message), &shell);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content, k_handler_name, nullptr);

    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
        "network-session", session, "user-content-manager", content, nullptr));
    g_object_unref(context);
    g_object_unref(session);
    g_object_unref(content);
    shell.view = WEBKIT_WEB_VIEW(view);
    // The page is a handful of panels and one short fade. Drawing it without accelerated
    // compositing halves the web process's memory and brings the first frame earlier where there is
    // only a software GL (measured in bench/run_page.sh); the few transitions stay smooth.
    webkit_settings_set_hardware_acceleration_policy(
        webkit_web_view_get_settings(shell.view), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);

    GtkWidget* window = gtk_application_window_new(application);
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
    gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
    // A size request on the window's content is GTK 4's way to give the window a minimum size.
    gtk_widget_set_size_request(view, config.min_width, config.min_height);
    gtk_window_set_child(GTK_WINDOW(window), view);

#ifdef QB_TEST_HOOKS
    install_test_hook(application, GTK_WINDOW(window), shell.view);
#endif

    webkit_web_view_load_uri(shell.view, shell.first_uri.c_str());
    gtk_window_present(GTK_WINDOW(window));
}

} // namespace

Result<int> run_shell(const ShellConfig& config, PageCommandHandler handler)
{
    // GtkApplication aborts the process when it cannot open a display; ask first, so that
    // start-up can report it.
    if (!gtk_init_check()) {
        const char* x11 = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        if ((!x11 || !*x11) && (!wayland || !*wayland))
            return fail("cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set");
        std::string names;
        if (x11 && *x11)
            names += std::string("DISPLAY=") + x11;
        if (wayland && *wayland)
            names += std::string(names.empty() ? "" : ", ") + "WAYLAND_DISPLAY=" + wayland;
        return fail("cannot open a display (" + names + ")");
    }

    Shell shell;
    shell.config = &config;
    shell.handler = std::move(handler);
    shell.origin = config.scheme + "://" + config.host;
    shell.first_uri = shell.origin + config.first_page;

    GtkApplication* application
        = gtk_application_new(config.application_id.c_str(), G_APPLICATION_NON_UNIQUE);
    shell.application = application;
    g_signal_connect(application, "activate", G_CALLBACK(on_activate), &shell);
    // The command line belongs to the launcher, not to GApplication's option parser.
    int status = g_application_run(G_APPLICATION(application), 0, nullptr);
    g_object_unref(application);
    return status;
}

} // namespace qb::platform

// The window shell on WebKitGTK 6.0 (GTK 4).
//
// One GtkApplication with one window holding one web view. The page is served from the asset
// table on the custom scheme given by the configuration, and the only way from the page to
// native code is one script message handler whose replies are always answered on the main
// loop. Navigation never leaves the launcher's origin: links to other addresses go to the
// system's default handler instead. What is allowed and what is answered is decided in
// shell/bridge.h; this file only carries it between WebKit and those decisions.

#include "base/json.h"
#include "shell/bridge.h"
#include "shell/shell.h"
#include "system/opener.h"

#include <cstdlib>
#include <functional>
#include <gtk/gtk.h>
#include <string>
#include <utility>
#include <webkit/webkit.h>

#ifdef QB_TEST_HOOKS
#include "shell/shell_test_hook_gtk.h"
#endif

namespace qb::shell {

namespace {

// The name under which the page's wrapper posts messages, the last part of the endpoint that
// webkit_back_end names. It is not part of the page's interface: the page only uses
// `window.quellbrand.invoke`.
constexpr const char* k_handler_name = "quellbrand";

// Everything the signal handlers need, alive from `run_shell` to its return.
struct Shell {
    const ShellConfig* config = nullptr;
    PageCommandHandler handler;
    GtkApplication* application = nullptr;
    WebKitWebView* view = nullptr;
    BackEnd back_end = webkit_back_end();
    std::string first_uri;
};

// WebKit gives a null pointer where there is no address (a view that has shown nothing yet);
// the bridge takes it as the empty address, which is never the launcher's.
std::string_view text_or_empty(const char* text)
{
    return text ? std::string_view(text) : std::string_view();
}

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

// The hook through which one call's reply reaches its reply object. The reply object is kept
// until the call is answered; an answer given from a worker thread is carried to the main
// loop, where WebKit expects it. The bridge calls the hook exactly once, which releases it.
std::function<void(Reply)> answer_through(WebKitScriptMessageReply* reply)
{
    WebKitScriptMessageReply* kept = webkit_script_message_reply_ref(reply);
    return [kept](Reply answer) {
        on_main_loop([kept, answer = std::move(answer)] {
            if (answer.ok) {
                JSCValue* value = jsc_value_new_string(reply_context(), answer.text.c_str());
                webkit_script_message_reply_return_value(kept, value);
                g_object_unref(value);
            } else {
                webkit_script_message_reply_return_error_message(kept, answer.text.c_str());
            }
            webkit_script_message_reply_unref(kept);
        });
    };
}

// The message as JSON text of its "name" and "args" members alone, each where it is a string.
// A string's own UTF-8 conversion loses everything after a NUL character (as a C string) or a
// lone surrogate (JavaScriptCore stops converting there), so "library\u0000x" or
// "library\uD800x" would pass for "library"; its JSON text escapes both, and the bridge's strict
// reader gives back the whole string or refuses it. The whole object is not turned into JSON:
// a member the bridge never reads (a BigInt, a cycle, a deep nesting) would make that fail and
// refuse a call whose name and arguments are good.
std::string message_json(JSCValue* message)
{
    std::string text;
    if (jsc_value_is_object(message)) {
        for (const char* name : {"name", "args"}) {
            JSCValue* member = jsc_value_object_get_property(message, name);
            char* quoted
                = member && jsc_value_is_string(member) ? jsc_value_to_json(member, 0) : nullptr;
            if (quoted)
                text += (text.empty() ? "" : ",") + json::quote(name) + ":" + quoted;
            g_free(quoted);
            if (member)
                g_object_unref(member);
        }
    }
    return "{" + text + "}";
}

gboolean on_page_message(
    WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data)
{
    auto& shell = *static_cast<Shell*>(data);
    // The handler is visible to every document the view shows, so the bridge checks the
    // sender; navigation away from the launcher is refused as well, so this is the second of
    // two locks.
    answer_page_message(shell.back_end, shell.handler,
        text_or_empty(webkit_web_view_get_uri(shell.view)), message_json(message),
        answer_through(reply));
    return TRUE;
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer data)
{
    auto& shell = *static_cast<Shell*>(data);
    auto answer = answer_asset(shell.back_end.origin, shell.config->assets,
        text_or_empty(webkit_uri_scheme_request_get_uri(request)));
    if (!answer) {
        GError* error
            = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, answer.error().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The bytes live in the executable for the whole process, so the stream need not copy them.
    GInputStream* stream = g_memory_input_stream_new_from_data(
        answer->bytes.data(), static_cast<gssize>(answer->bytes.size()), nullptr);
    WebKitURISchemeResponse* response
        = webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer->bytes.size()));
    std::string reason(answer->reason);
    std::string type(answer->content_type);
    webkit_uri_scheme_response_set_status(
        response, static_cast<guint>(answer->status), reason.c_str());
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    // Without the header itself, fetch() sees no content type at all.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

gboolean on_decide_policy(
    WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    auto& shell = *static_cast<Shell*>(data);
    // Responses are the view's own business; only where it goes is the bridge's.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION
        && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    Navigation navigation;
    navigation.target
        = text_or_empty(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        navigation.kind = NavigationKind::new_window;
    else if (webkit_navigation_action_get_navigation_type(action)
        == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
        navigation.kind = NavigationKind::link_click;
    navigation.user_gesture = webkit_navigation_action_is_user_gesture(action);
    navigation.document = text_or_empty(webkit_web_view_get_uri(shell.view));
    NavigationVerdict verdict = decide_navigation(shell.back_end.origin, navigation);
    if (verdict == NavigationVerdict::stay)
        return FALSE;
    if (verdict == NavigationVerdict::open_externally) {
        std::string uri(navigation.target);
        auto opened = system::open_uri(uri);
        // A windowed program has nowhere else to show this.
        if (!opened)
            g_printerr("cannot open %s: %s\n", uri.c_str(), opened.error().c_str());
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// The window's icon is the product emblem, made from the page's own picture in the asset table,
// so that the window and the task switcher show it without anything installed; the sizes are
// those of the Windows icon group. Decoding and scaling the large picture takes longer than a
// frame, so it happens on a worker thread and the icons are handed to the window once they are
// ready; the window shows meanwhile without one.
constexpr const char* k_emblem_asset = "/quellbrand.png";
constexpr int k_icon_sizes[] = {16, 24, 32, 48, 64, 256};

void scale_emblem(GTask* task, gpointer, gpointer data, GCancellable*)
{
    const auto* emblem = static_cast<const Asset*>(data);
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    bool read
        = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(emblem->bytes.data()),
              emblem->bytes.size(), &error)
        && gdk_pixbuf_loader_close(loader, &error);
    GdkPixbuf* full = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (!full) {
        if (!error)
            error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_INVALID_DATA, "no picture");
        gdk_pixbuf_loader_close(loader, nullptr);
        g_object_unref(loader);
        g_task_return_error(task, error);
        return;
    }
    GList* scaled = nullptr;
    for (int size : k_icon_sizes)
        scaled = g_list_append(scaled, gdk_pixbuf_scale_simple(full, size, size, GDK_INTERP_HYPER));
    g_object_unref(loader);
    g_task_return_pointer(task, scaled,
        [](gpointer list) { g_list_free_full(static_cast<GList*>(list), g_object_unref); });
}

void on_emblem_scaled(GObject* source, GAsyncResult* result, gpointer)
{
    GError* error = nullptr;
    auto* scaled = static_cast<GList*>(g_task_propagate_pointer(G_TASK(result), &error));
    if (!scaled) {
        // A windowed program has nowhere else to show this; the window simply has no icon.
        g_printerr("cannot make the window icon: %s\n", error ? error->message : "no picture");
        if (error)
            g_error_free(error);
        return;
    }
    GList* textures = nullptr;
    for (GList* item = scaled; item; item = item->next) {
        // GTK 4.8, the oldest supported, has no other way from pixels in memory to a texture.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        textures = g_list_append(textures, gdk_texture_new_for_pixbuf(GDK_PIXBUF(item->data)));
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    g_list_free_full(scaled, g_object_unref);
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(source));
    if (surface && GDK_IS_TOPLEVEL(surface))
        gdk_toplevel_set_icon_list(GDK_TOPLEVEL(surface), textures);
    g_list_free_full(textures, g_object_unref);
}

// Runs once the window has its surface, which is what carries the icon.
void on_window_realized(GtkWidget* window, gpointer data)
{
    const auto& shell = *static_cast<Shell*>(data);
    const Asset* emblem = find_asset(shell.config->assets, k_emblem_asset);
    if (!emblem)
        return;
    // The task holds the window until the icons are handed over.
    GTask* task = g_task_new(window, nullptr, on_emblem_scaled, nullptr);
    g_task_set_task_data(task, const_cast<Asset*>(emblem), nullptr);
    g_task_run_in_thread(task, scale_emblem);
    g_object_unref(task);
}

void on_activate(GtkApplication* application, gpointer data)
{
    auto& shell = *static_cast<Shell*>(data);
    const ShellConfig& config = *shell.config;

    WebKitWebContext* context = webkit_web_context_new();
    const char* scheme = shell.back_end.origin.scheme.c_str();
    webkit_web_context_register_uri_scheme(context, scheme, on_asset_request, &shell, nullptr);
    // The page calls host web services on other origins with fetch(); the scheme must take
    // part in CORS for WebKit to send those requests with the page's origin.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);

    std::string data_folder = config.data_folder.string();
    std::string cache_folder = config.cache_folder.string();
    WebKitNetworkSession* session
        = webkit_network_session_new(data_folder.c_str(), cache_folder.c_str());

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string pattern = origin_text(shell.back_end.origin) + "/*";
    const char* allowed[] = {pattern.c_str(), nullptr};
    std::string bridge = bridge_script(shell.back_end.transport);
    WebKitUserScript* script
        = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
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
    // An installed launcher also has its icons in the icon theme under the application's name
    // (packaging/README.md), which desktops that look icons up by name use.
    gtk_window_set_icon_name(GTK_WINDOW(window), config.application_id.c_str());
    g_signal_connect_after(window, "realize", G_CALLBACK(on_window_realized), &shell);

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
    shell.first_uri = origin_text(shell.back_end.origin) + config.first_page;

    // Events run in the page on the main loop, behind the replies queued before them, and only
    // while the launcher's own page is shown. The taskbar progress has no place here.
    if (config.notices) {
        config.notices->connect(
            {[&shell](const std::string& name, const std::string& data_json) {
                 on_main_loop([&shell, script = page_event_script(name, data_json)] {
                     if (!shell.view
                         || !is_launcher_address(shell.back_end.origin,
                             text_or_empty(webkit_web_view_get_uri(shell.view))))
                         return;
                     webkit_web_view_evaluate_javascript(shell.view, script.c_str(), -1, nullptr,
                         nullptr, nullptr, nullptr, nullptr);
                 });
             },
                {}});
    }

    GtkApplication* application
        = gtk_application_new(config.application_id.c_str(), G_APPLICATION_NON_UNIQUE);
    shell.application = application;
    g_signal_connect(application, "activate", G_CALLBACK(on_activate), &shell);
    // The command line belongs to the launcher, not to GApplication's option parser.
    int status = g_application_run(G_APPLICATION(application), 0, nullptr);
    if (config.notices)
        config.notices->disconnect();
    shell.view = nullptr;
    g_object_unref(application);
    return status;
}

} // namespace qb::shell

// See shell_test_hook_gtk.h. Everything here is compiled only into test builds.

#ifdef QB_TEST_HOOKS

#include "shell/shell_test_hook_gtk.h"

#include "base/files.h"
#include "base/json.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace qb::shell {

namespace {

// Runs one test script inside the live web view and turns its outcome into a JSON report.
// install_test_hook fills a single heap-allocated Hook from the environment and passes its pointer
// to the signal handlers, which share it. Control then moves through callbacks: the first finished
// load starts the script, on_evaluated collects its value, on_snapshot runs in between when a
// final picture was asked for, and write_report ends the chain. Pictures requested by the page
// take a separate path through on_picture_message and on_picture, and can overlap the running
// script.
struct Hook {
    GtkApplication* application = nullptr;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    std::string script;
    std::string report;
    std::string snapshot;
    std::string pictures;
    bool quit = false;
    bool started = false;
    gint64 installed_at = 0;
    gint64 loaded_at = 0;
};

// The size comes from the view, so it is the page's area without the window's decorations, while
// the minimum size is measured on the window itself.
std::string window_json(const Hook& hook)
{
    int min_width = 0;
    int min_height = 0;
    gtk_widget_measure(GTK_WIDGET(hook.window), GTK_ORIENTATION_HORIZONTAL, -1, &min_width, nullptr,
        nullptr, nullptr);
    // GTK may need more height at a narrow width, so the minimum height is measured for the
    // minimum width just found, not for -1, which means any width.
    gtk_widget_measure(GTK_WIDGET(hook.window), GTK_ORIENTATION_VERTICAL, min_width, &min_height,
        nullptr, nullptr, nullptr);
    const char* title = gtk_window_get_title(hook.window);
    const char* icon_name = gtk_window_get_icon_name(hook.window);
    std::ostringstream out;
    out << "{\"title\":" << json::quote(title ? title : "")
        << ",\"width\":" << gtk_widget_get_width(GTK_WIDGET(hook.view))
        << ",\"height\":" << gtk_widget_get_height(GTK_WIDGET(hook.view))
        << ",\"min_width\":" << min_width << ",\"min_height\":" << min_height
        << ",\"resizable\":" << (gtk_window_get_resizable(hook.window) ? "true" : "false")
        << ",\"zoom\":" << webkit_web_view_get_zoom_level(hook.view)
        << ",\"icon_name\":" << (icon_name ? json::quote(icon_name) : std::string("null")) << "}";
    return out.str();
}

// Both result and snapshot are pasted in as they are, so callers must pass valid JSON such as null
// or an already quoted string. error is plain text and is quoted here; an empty one becomes null.
void write_report(Hook& hook, const std::string& result, const std::string& error,
    const std::string& snapshot = "null")
{
    // Monotonic times are in microseconds, so a difference of 1234567 is reported as a load_ms of
    // 1234.
    std::string text = "{\"result\":" + result
        + ",\"error\":" + (error.empty() ? std::string("null") : json::quote(error))
        + ",\"window\":" + window_json(hook)
        + ",\"load_ms\":" + std::to_string((hook.loaded_at - hook.installed_at) / 1000)
        + ",\"snapshot\":" + snapshot + "}\n";
    // Written aside and renamed, so a test never reads half a report. A report that cannot be
    // written shows as one that never came, which the waiting test reports.
    (void)base::write_file_atomically(hook.report, text, base::k_public_file_permissions);
    if (hook.quit)
        g_application_quit(G_APPLICATION(hook.application));
}

// What the function settled with, kept while the picture is taken.
struct Settled {
    Hook* hook;
    std::string result;
    std::string error;
};

// Takes back ownership of the Settled released by on_evaluated, so it is freed on return. A failed
// picture goes into the snapshot field only, and the function's own result and error are reported
// unchanged.
void on_snapshot(GObject* source, GAsyncResult* outcome, gpointer data)
{
    std::unique_ptr<Settled> settled(static_cast<Settled*>(data));
    GError* error = nullptr;
    GdkTexture* texture
        = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), outcome, &error);
    std::string saved = "\"saved\"";
    if (!texture) {
        saved = json::quote(error ? error->message : "no snapshot");
    } else if (!gdk_texture_save_to_png(texture, settled->hook->snapshot.c_str())) {
        saved = json::quote("cannot write " + settled->hook->snapshot);
    }
    if (error)
        g_error_free(error);
    if (texture)
        g_object_unref(texture);
    write_report(*settled->hook, settled->result, settled->error, saved);
}

void on_evaluated(GObject* source, GAsyncResult* outcome, gpointer data)
{
    auto& hook = *static_cast<Hook*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
        WEBKIT_WEB_VIEW(source), outcome, &error);
    // The result starts as the JSON text null and stays so unless the page returned a string. A
    // script that returns nothing is therefore reported as null with no error.
    auto settled = std::make_unique<Settled>(Settled {&hook, "null", ""});
    if (!value) {
        settled->error = error ? error->message : "evaluation failed";
    } else if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        // The string is already JSON text from JSON.stringify, so quoting it again would turn an
        // object into a string in the report.
        settled->result = text;
        g_free(text);
    }
    if (error)
        g_error_free(error);
    if (value)
        g_object_unref(value);
    if (hook.snapshot.empty()) {
        write_report(hook, settled->result, settled->error);
        return;
    }
    // The snapshot finishes after this function returns, so the unique_ptr gives up its object
    // here and on_snapshot becomes the owner.
    webkit_web_view_get_snapshot(WEBKIT_WEB_VIEW(source), WEBKIT_SNAPSHOT_REGION_VISIBLE,
        WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_snapshot, settled.release());
}

// A picture the page asked for while its function runs, kept until it is saved.
struct PictureRequest {
    // Holds a reference of its own, which on_picture drops after answering.
    WebKitScriptMessageReply* reply;
    std::string path;
};

// Exactly one answer is sent for each request, a value or an error, so the promise the page awaits
// settles either way.
void on_picture(GObject* source, GAsyncResult* outcome, gpointer data)
{
    std::unique_ptr<PictureRequest> request(static_cast<PictureRequest*>(data));
    GError* error = nullptr;
    GdkTexture* texture
        = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), outcome, &error);
    std::string failure;
    if (!texture)
        failure = error ? error->message : "no snapshot";
    else if (!gdk_texture_save_to_png(texture, request->path.c_str()))
        failure = "cannot write " + request->path;
    if (error)
        g_error_free(error);
    if (texture)
        g_object_unref(texture);
    if (failure.empty()) {
        // The reply's value needs a context of its own that outlives the call.
        static JSCContext* context = jsc_context_new();
        JSCValue* value = jsc_value_new_string(context, "saved");
        webkit_script_message_reply_return_value(request->reply, value);
        g_object_unref(value);
    } else {
        webkit_script_message_reply_return_error_message(request->reply, failure.c_str());
    }
    webkit_script_message_reply_unref(request->reply);
}

// A picture name becomes a file name in the test's folder, so it may hold only letters, digits
// and dashes.
bool is_picture_name(const std::string& name)
{
    if (name.empty() || name.size() > 64)
        return false;
    // For example, "menu-2" passes, while "../menu" stops at its first dot and "menu_2" at the
    // underscore.
    for (char c : name) {
        if (!g_ascii_isalnum(c) && c != '-')
            return false;
    }
    return true;
}

gboolean on_picture_message(
    WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data)
{
    auto& hook = *static_cast<Hook*>(data);
    // A message that is not a string leaves an empty name, which is_picture_name refuses, so it
    // gets the same error as a bad name.
    char* text = jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr;
    std::string name = text ? text : "";
    g_free(text);
    if (!is_picture_name(name)) {
        webkit_script_message_reply_return_error_message(reply, "bad picture name");
        return TRUE;
    }
    // The answer is sent after this handler returns, so the reply needs an extra reference to stay
    // alive until then.
    auto* request = new PictureRequest {
        webkit_script_message_reply_ref(reply), hook.pictures + "/" + name + ".png"};
    webkit_web_view_get_snapshot(hook.view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
        WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_picture, request);
    // TRUE tells WebKit that the message is handled and that the reply may come later.
    return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    auto& hook = *static_cast<Hook*>(data);
    if (event != WEBKIT_LOAD_FINISHED || hook.started)
        return;
    // Set before the script starts, so a script that navigates or reloads the page does not run a
    // second time or wrap its text again.
    hook.started = true;
    hook.loaded_at = g_get_monotonic_time();
    // The value comes back as JSON text made in the page, so that the order of its members
    // survives the way out.
    hook.script = "return JSON.stringify(await (async () => {\n" + hook.script + "\n})()) ?? null;";
    // The length of -1 means the text ends at its null byte. With no world named, the script runs
    // in the page's own world and sees the page's globals.
    webkit_web_view_call_async_javascript_function(
        view, hook.script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, on_evaluated, &hook);
}

} // namespace

void install_test_hook(GtkApplication* application, GtkWindow* window, WebKitWebView* view)
{
    const char* script_file = std::getenv("QB_TEST_EVAL_FILE");
    const char* report = std::getenv("QB_TEST_REPORT");
    // Both variables are needed; with either one unset no handler is connected and the view is
    // left as it was.
    if (!script_file || !report)
        return;
    std::ifstream in(script_file, std::ios::binary);
    std::ostringstream script;
    script << in.rdbuf();
    // The hook lives until the process ends.
    auto* hook = new Hook;
    hook->application = application;
    hook->window = window;
    hook->view = view;
    hook->script = script.str();
    hook->report = report;
    const char* quit = std::getenv("QB_TEST_QUIT");
    hook->quit = quit && std::string(quit) == "1";
    if (const char* snapshot = std::getenv("QB_TEST_SNAPSHOT"))
        hook->snapshot = snapshot;
    if (const char* start_file = std::getenv("QB_TEST_START_FILE")) {
        std::ifstream start_in(start_file, std::ios::binary);
        std::ostringstream start;
        start << start_in.rdbuf();
        WebKitUserScript* watcher
            = webkit_user_script_new(start.str().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        // Scripts apply to documents loaded after they are added, so the hook has to be installed
        // before the first page starts loading. The manager keeps its own reference, hence the
        // unref below.
        webkit_user_content_manager_add_script(
            webkit_web_view_get_user_content_manager(view), watcher);
        webkit_user_script_unref(watcher);
    }
    if (const char* pictures = std::getenv("QB_TEST_PICTURES")) {
        hook->pictures = pictures;
        WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
        // The signal is connected before the handler is registered, so no message can arrive
        // unheard. The detail after the colons must match the registered name.
        g_signal_connect(content, "script-message-with-reply-received::qbTestPicture",
            G_CALLBACK(on_picture_message), hook);
        webkit_user_content_manager_register_script_message_handler_with_reply(
            content, "qbTestPicture", nullptr);
    }
    hook->installed_at = g_get_monotonic_time();
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), hook);
}

} // namespace qb::shell

#endif

// See shell_test_hook_gtk.h. Everything here is compiled only into test builds.

#ifdef QB_TEST_HOOKS

#include "platform/shell_test_hook_gtk.h"

#include "platform/json.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace qb::platform {

namespace {

struct Hook {
    GtkApplication* application = nullptr;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    std::string script;
    std::string report;
    bool quit = false;
    bool started = false;
    // Both times are monotonic microseconds; write_report divides their difference by 1000, so
    // 1250900 becomes a load_ms of 1250.
    gint64 installed_at = 0;
    gint64 loaded_at = 0;
};

// Width and height are those of the web view, while the minimum sizes are measured on the whole
// window.
std::string window_json(const Hook& hook)
{
    int min_width = 0;
    int min_height = 0;
    gtk_widget_measure(GTK_WIDGET(hook.window), GTK_ORIENTATION_HORIZONTAL, -1, &min_width, nullptr,
        nullptr, nullptr);
    // The minimum height is asked for at the minimum width, because content that wraps can need
    // more height when it is narrow.
    gtk_widget_measure(GTK_WIDGET(hook.window), GTK_ORIENTATION_VERTICAL, min_width, &min_height,
        nullptr, nullptr, nullptr);
    const char* title = gtk_window_get_title(hook.window);
    std::ostringstream out;
    out << "{\"title\":" << json::quote(title ? title : "")
        << ",\"width\":" << gtk_widget_get_width(GTK_WIDGET(hook.view))
        << ",\"height\":" << gtk_widget_get_height(GTK_WIDGET(hook.view))
        << ",\"min_width\":" << min_width << ",\"min_height\":" << min_height
        << ",\"resizable\":" << (gtk_window_get_resizable(hook.window) ? "true" : "false")
        << ",\"zoom\":" << webkit_web_view_get_zoom_level(hook.view) << "}";
    return out.str();
}

void write_report(Hook& hook, const std::string& result, const std::string& error)
{
    std::string text = "{\"result\":" + result
        + ",\"error\":" + (error.empty() ? std::string("null") : json::quote(error))
        + ",\"window\":" + window_json(hook)
        + ",\"load_ms\":" + std::to_string((hook.loaded_at - hook.installed_at) / 1000) + "}\n";
    // Written aside and renamed, so a test never reads half a report.
    std::string partial = hook.report + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::rename(partial.c_str(), hook.report.c_str());
    if (hook.quit)
        g_application_quit(G_APPLICATION(hook.application));
}

void on_evaluated(GObject* source, GAsyncResult* outcome, gpointer data)
{
    auto& hook = *static_cast<Hook*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
        WEBKIT_WEB_VIEW(source), outcome, &error);
    if (!value) {
        write_report(hook, "null", error ? error->message : "evaluation failed");
        if (error)
            g_error_free(error);
        return;
    }
    char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    write_report(hook, text ? text : "null", "");
    g_free(text);
    g_object_unref(value);
}

// The line break the wrapper puts after the script keeps a closing "//" comment in it from
// swallowing the brackets that follow.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    auto& hook = *static_cast<Hook*>(data);
    // Later page loads also finish; without the flag the script would be wrapped and run again.
    if (event != WEBKIT_LOAD_FINISHED || hook.started)
        return;
    hook.started = true;
    // Taken before the script starts, so its running time does not count towards load_ms.
    hook.loaded_at = g_get_monotonic_time();
    // The value comes back as JSON text made in the page, so that the order of its members
    // survives the way out.
    hook.script = "return JSON.stringify(await (async () => {\n" + hook.script + "\n})()) ?? null;";
    webkit_web_view_call_async_javascript_function(
        view, hook.script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, on_evaluated, &hook);
}

} // namespace

void install_test_hook(GtkApplication* application, GtkWindow* window, WebKitWebView* view)
{
    const char* script_file = std::getenv("QB_TEST_EVAL_FILE");
    const char* report = std::getenv("QB_TEST_REPORT");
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
    hook->installed_at = g_get_monotonic_time();
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), hook);
}

} // namespace qb::platform

#endif

// The reference for the launcher's window benchmarks: a bare WebKitGTK 6.0 window of the
// launcher's size that loads a blank page and nothing else.
//
//   bench_bare_window REPORT [--stay]
//
// The blank page notes the wall-clock time (milliseconds since the epoch) of its first drawn
// frame; once the page has loaded, that number is written to REPORT. Without --stay the program
// then quits; with it, it stays open until it is ended, so that its memory can be measured.

#include <cstdio>
#include <gtk/gtk.h>
#include <string>
#include <webkit/webkit.h>

namespace {

// The same moment the launcher's benchmark notes for its status: the frame after the page's
// content exists.
constexpr const char* k_blank_page = "<!doctype html><html><head><meta charset=\"utf-8\"><title>"
                                     "blank</title></head><body><script>"
                                     "requestAnimationFrame(() => { window.drawnAt = "
                                     "performance.timeOrigin + performance.now(); });"
                                     "</script></body></html>";

constexpr const char* k_read_drawn = R"JS(
while (window.drawnAt === undefined)
    await new Promise((done) => setTimeout(done, 5));
return String(Math.round(window.drawnAt));
)JS";

struct Bare {
    GtkApplication* application = nullptr;
    std::string report;
    bool stay = false;
    bool asked = false;
};

void on_drawn(GObject* source, GAsyncResult* outcome, gpointer data)
{
    auto& bare = *static_cast<Bare*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
        WEBKIT_WEB_VIEW(source), outcome, &error);
    std::string text = "null";
    if (value && jsc_value_is_string(value)) {
        char* raw = jsc_value_to_string(value);
        text = raw;
        g_free(raw);
    } else {
        std::fprintf(stderr, "bench_bare_window: %s\n", error ? error->message : "no time");
    }
    if (error)
        g_error_free(error);
    if (value)
        g_object_unref(value);
    if (FILE* out = std::fopen(bare.report.c_str(), "w")) {
        std::fprintf(out, "%s\n", text.c_str());
        std::fclose(out);
    }
    if (!bare.stay)
        g_application_quit(G_APPLICATION(bare.application));
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    auto& bare = *static_cast<Bare*>(data);
    if (event != WEBKIT_LOAD_FINISHED || bare.asked)
        return;
    bare.asked = true;
    webkit_web_view_call_async_javascript_function(
        view, k_read_drawn, -1, nullptr, nullptr, nullptr, nullptr, on_drawn, &bare);
}

void on_activate(GtkApplication* application, gpointer data)
{
    GtkWidget* view = webkit_web_view_new();
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), data);
    GtkWidget* window = gtk_application_window_new(application);
    gtk_window_set_title(GTK_WINDOW(window), "Bare WebKitGTK window");
    gtk_window_set_default_size(GTK_WINDOW(window), 1180, 790);
    gtk_window_set_child(GTK_WINDOW(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), k_blank_page, "about:blank");
    gtk_window_present(GTK_WINDOW(window));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_bare_window REPORT [--stay]\n");
        return 2;
    }
    Bare bare;
    bare.report = argv[1];
    bare.stay = argc > 2 && std::string(argv[2]) == "--stay";
    bare.application = gtk_application_new("games.quellbrand.BareBench", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(bare.application, "activate", G_CALLBACK(on_activate), &bare);
    int status = g_application_run(G_APPLICATION(bare.application), 0, nullptr);
    g_object_unref(bare.application);
    return status;
}

#pragma once

// An in-process hook for the real-window tests, compiled only with QB_TEST_HOOKS (the dev
// preset). Release builds contain none of it.
//
// When QB_TEST_EVAL_FILE names a file and QB_TEST_REPORT names an output path, the hook
// evaluates the file's text as the body of an async function in the page once the first page
// has loaded, and writes one JSON object to QB_TEST_REPORT:
//   {"result": <the function's value as JSON, or null>, "error": <text or null>,
//    "window": {"title", "width", "height", "min_width", "min_height", "resizable", "zoom"},
//    "load_ms": <milliseconds from the hook's installation to the first page's load>,
//    "snapshot": <null, "saved", or why no picture was saved>}
// With QB_TEST_QUIT=1 the application quits after writing the report.
//
// With QB_TEST_SNAPSHOT naming a path, the visible part of the view is saved there as a PNG
// picture once the function has settled and before the report is written, so the picture shows
// the page as the function left it.
//
// With QB_TEST_PICTURES naming a folder, the page's function may take pictures of the view while
// it runs: `await window.webkit.messageHandlers.qbTestPicture.postMessage(name)` saves the
// visible part of the view as <folder>/<name>.png (a name of letters, digits and dashes) and
// resolves with "saved" once the file is written, or rejects with why it was not.
//
// The report's "window" also carries "icon_name", the icon name the window was given.
//
// With QB_TEST_START_FILE naming a file, its text is added as a user script that runs at the
// start of every top-level document, before the page's own scripts: a benchmark can watch the
// page from its first moment rather than from its load.

#ifdef QB_TEST_HOOKS

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace qb::shell {

void install_test_hook(GtkApplication* application, GtkWindow* window, WebKitWebView* view);

} // namespace qb::shell

#endif

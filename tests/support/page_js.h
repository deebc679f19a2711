// Runs an async function body in a web view's page and keeps its string result ("error: ..." when it threw):
// the page tests call bindings this way and pump GTK until `done`.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

struct JsCall {
    bool done = false;
    std::string text;
};

inline void StartPageJs(WebKitWebView* view, const std::string& body, std::shared_ptr<JsCall> call) {
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<JsCall>> owner(static_cast<std::shared_ptr<JsCall>*>(data));
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value) {
                char* text = jsc_value_to_string(value);
                (*owner)->text = text ? text : "";
                g_free(text);
                g_object_unref(value);
            } else {
                (*owner)->text = std::string("error: ") + (error ? error->message : "?");
                g_clear_error(&error);
            }
            (*owner)->done = true;
        },
        new std::shared_ptr<JsCall>(std::move(call)));
}

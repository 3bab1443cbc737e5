// The program's extension of the page's process: hands each event batch the window sends to the
// page interface's deliver function (`window.__ostrelDeliver(text, bytes)`), the batch's session
// output as one Uint8Array made in the page's own memory (in a page's process the engine refuses
// arrays over memory it did not allocate itself), so the page's collector accounts for it.

#include "host/page_extension.hpp"

#include <webkit2/webkit-web-extension.h>

#include <cstring>

namespace {

void deliver(WebKitWebPage* page, GVariant* params) {
    const char* text = nullptr;
    g_autoptr(GVariant) bytes = nullptr;
    g_variant_get(params, "(&s@ay)", &text, &bytes);
    gsize size = 0;
    const void* data = g_variant_get_fixed_array(bytes, &size, 1);

    // The page's top frame: the engine marks the call old in favour of frames in processes of
    // their own, which this window (one page of its own origin) does not use.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitFrame* frame = webkit_web_page_get_main_frame(page);
    G_GNUC_END_IGNORE_DEPRECATIONS
    JSCContext* js = webkit_frame_get_js_context(frame);
    g_autoptr(JSCValue) function = jsc_context_get_value(js, "__ostrelDeliver");
    if (jsc_value_is_function(function)) {
        g_autoptr(JSCValue) array = jsc_value_new_typed_array(js, JSC_TYPED_ARRAY_UINT8, size);
        gsize length = 0;
        if (size != 0) std::memcpy(jsc_value_typed_array_get_data(array, &length), data, size);
        g_autoptr(JSCValue) result =
            jsc_value_function_call(function, G_TYPE_STRING, text, JSC_TYPE_VALUE, array, G_TYPE_NONE);
        if (JSCException* e = jsc_context_get_exception(js)) {
            g_printerr("page: %s\n", jsc_exception_get_message(e));
            jsc_context_clear_exception(js);
        }
    }
    g_object_unref(js);
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    if (std::strcmp(webkit_user_message_get_name(message), ostrel::host::kDeliverMessage) != 0) return FALSE;
    GVariant* params = webkit_user_message_get_parameters(message);
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(say)"))) deliver(page, params);
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}

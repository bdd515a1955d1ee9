// Serves the app origin's custom scheme from the asset table.
#include "platform/app_core.h"

namespace vantrel::platform {

namespace {

void destroy_served_asset(gpointer data) { delete static_cast<ServedAsset*>(data); }

void serve_app_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* core = static_cast<AppCore*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);

    auto asset = std::make_unique<ServedAsset>(core->context.assets(path ? path : ""));
    const std::size_t size = asset->size;
    const std::string content_type = asset->content_type;
    // The bytes stay owned by the asset, which goes when the stream is done.
    const std::uint8_t* data_start = asset->data;
    glib::Bytes bytes(g_bytes_new_with_free_func(data_start, size, destroy_served_asset, asset.release()));
    auto stream = glib::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));

    auto response = glib::adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    // Headers too, so that fetch() in the pages sees the type.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_app_scheme(AppCore& core, WebKitWebContext* context) {
    const std::string scheme(kAppScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_app_request, &core, nullptr);
    // Secure and CORS-enabled so the pages can call the account service;
    // not "local", so the payment provider can send the window back here.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace vantrel::platform

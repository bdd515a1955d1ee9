// The pages folder, compiled into the executable, and how a request path of
// the app origin finds its file and content type.
#pragma once

#include "platform/glib_ptr.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantrel::config {

// The bytes of the file stored under `key` (such as "/index.html"), or
// nothing when no file has that exact key.
glib::Bytes asset_bytes(std::string_view key);

// The bytes of the compiled-in window icon.
glib::Bytes window_icon_png();

// Percent-decodes a path; invalid escapes stay as written, and byte
// sequences that are not UTF-8 become U+FFFD.
std::string decode_request_path(std::string_view path);

struct ResolvedAsset {
    std::string key;           // the entry that answers
    std::string request_path;  // the path whose extension names the type
};

// The lookup order for a request path: as given, with ".html", with
// "/index.html", and "/index.html" as the last answer.
ResolvedAsset resolve_asset(std::string_view url_path, const std::function<bool(const std::string&)>& exists);

// The content type from the body's file signature, or from the request
// path's extension where the signature tells nothing or says plain text.
std::string content_type_for(std::string_view request_path, std::span<const std::uint8_t> body);

std::string content_type_for_extension(std::string_view request_path);

}  // namespace vantrel::config

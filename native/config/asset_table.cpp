/*
 * Maps request paths of the app origin to files in a GResource bundle linked into the executable,
 * and picks a content type for each. A path is percent-decoded and made valid UTF-8, tried in
 * three forms through a caller-supplied existence check, and falls back to "/index.html". The
 * content type comes from sniffing the body, with the extension as the answer where sniffing says
 * nothing useful.
 */
#include "config/asset_table.h"

#include <gio/gio.h>

#include <array>
#include <utility>

extern "C" GResource* vantrel_assets_get_resource(void);

namespace vantrel::config {

namespace {

constexpr std::string_view kPagesPrefix = "/app";

// Gives an empty handle when the path is not in the bundle; the lookup error is discarded.
glib::Bytes lookup(const std::string& path) {
    return glib::adopt_bytes(
        g_resource_lookup_data(vantrel_assets_get_resource(), path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Everything after the last dot, so "/js/app.min.js" gives "js"; a path with no dot gives an empty
// view.
std::string_view extension_of(std::string_view path) {
    const auto dot = path.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
}

}  // namespace

glib::Bytes asset_bytes(std::string_view key) {
    // Keys are compared whole: the bundle would otherwise forgive a trailing "/".
    if (key.empty() || key.front() != '/' || key.back() == '/') return {};
    // "/index.html" becomes the bundle path "/app/index.html".
    return lookup(std::string(kPagesPrefix) + std::string(key));
}

glib::Bytes window_icon_png() { return lookup("/icons/window.png"); }

std::string decode_request_path(std::string_view path) {
    std::string bytes;
    bytes.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        // Decodes only when two hex digits follow: "%2F" gives "/", while "%zz" or a "%" near the
        // end is copied unchanged.
        if (path[i] == '%' && i + 2 < path.size()) {
            const int high = hex_value(path[i + 1]);
            const int low = hex_value(path[i + 2]);
            if (high >= 0 && low >= 0) {
                bytes.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        bytes.push_back(path[i]);
    }
    // Decoded bytes need not form UTF-8, such as a lone "%FF"; invalid sequences are replaced with
    // U+FFFD.
    return glib::take_string(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())));
}

ResolvedAsset resolve_asset(std::string_view url_path, const std::function<bool(const std::string&)>& exists) {
    // Only one trailing slash goes, so "/docs/" ends up looked up as "docs".
    if (!url_path.empty() && url_path.back() == '/') url_path.remove_suffix(1);
    std::string path = decode_request_path(url_path);
    if (path.empty()) {
        path = "index.html";
    } else if (path.front() == '/') {
        path.erase(0, 1);
    }
    // For "docs" the keys tried are "/docs", "/docs.html" and "/docs/index.html"; the first that
    // exists answers.
    for (const std::string& key : {"/" + path, "/" + path + ".html", "/" + path + "/index.html"}) {
        if (exists(key)) return {key, path};
    }
    // request_path keeps the path that was asked for, even when the fallback page answers.
    return {"/index.html", path};
}

std::string content_type_for_extension(std::string_view request_path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
        {"css", "text/css"},
        {"less", "text/css"},
        {"sass", "text/css"},
        {"styl", "text/css"},
        {"csv", "text/csv"},
        {"html", "text/html"},
        {"ico", "image/vnd.microsoft.icon"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"json", "application/json"},
        {"jsonld", "application/ld+json"},
        {"mp4", "video/mp4"},
        {"rtf", "application/rtf"},
        {"svg", "image/svg+xml"},
        {"txt", "text/plain"},
        {"bin", "application/octet-stream"},
    }};
    // Matching is exact and case-sensitive: "style.CSS" and a path with no extension both get
    // "text/html".
    const std::string_view extension = extension_of(request_path);
    for (const auto& [name, type] : kTypes) {
        if (name == extension) return std::string(type);
    }
    return "text/html";
}

std::string content_type_for(std::string_view request_path, std::span<const std::uint8_t> body) {
    // SVG files skip sniffing and always get "image/svg+xml".
    if (request_path.ends_with(".svg")) return content_type_for_extension(request_path);
    gboolean uncertain = FALSE;
    glib::String guessed(g_content_type_guess(nullptr, body.data(), body.size(), &uncertain));
    glib::String mime(guessed ? g_content_type_get_mime_type(guessed.get()) : nullptr);
    const std::string_view sniffed = mime ? std::string_view(mime.get()) : std::string_view();
    // Text has no real signature: a guess such as C source for a style sheet
    // that starts with a comment is no better than the extension.
    const bool plain_text = sniffed.starts_with("text/") && sniffed != "text/html";
    // Empty, generic binary and zero-size guesses also defer to the extension.
    if (sniffed.empty() || plain_text || sniffed == "application/octet-stream" || sniffed == "application/x-zerosize") {
        return content_type_for_extension(request_path);
    }
    return std::string(sniffed);
}

}  // namespace vantrel::config

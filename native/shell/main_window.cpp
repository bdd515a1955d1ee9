/*
 * Setup hook for the normal start. It starts the auth callback server first and then opens the
 * main window. The window has the bundled icon, is centered, and its first size is also its
 * minimum.
 */
#include "shell/main_window.h"

#include "bridge/auth_callback_server.h"
#include "config/asset_table.h"

#include <cstdio>
#include <cstdlib>
#include <span>
#include <variant>

namespace vantrel::shell {

namespace {

platform::Icon decode_window_icon() {
    glib::Bytes png = config::window_icon_png();
    gsize size = 0;
    // A missing icon is passed on as an empty span. Any decoding failure ends the process at once
    // with status 101, the status the shell uses for a failure at start.
    const auto* data = png ? static_cast<const std::uint8_t*>(g_bytes_get_data(png.get(), &size)) : nullptr;
    auto decoded = platform::Icon::from_png(std::span<const std::uint8_t>(data, size));
    if (auto* error = std::get_if<std::string>(&decoded)) {
        std::fprintf(stderr, "failed to load icon: %s\n", error->c_str());
        std::exit(101);
    }
    return std::get<platform::Icon>(std::move(decoded));
}

}  // namespace

platform::Status setup_main_window(const platform::AppHandle& app) {
    bridge::start_auth_callback_server(app);

    platform::WindowSpec spec;
    spec.label = kMainWindowLabel;
    spec.page = "index.html";
    spec.title = "Vantrel";
    spec.width = 1280.0;
    spec.height = 660.0;
    spec.min_width = 1280.0;
    spec.min_height = 660.0;
    spec.resizable = true;
    spec.centered = true;
    spec.icon = decode_window_icon();
    return app.create_window(spec);
}

}  // namespace vantrel::shell

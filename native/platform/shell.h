// The desktop shell the program runs on: application builder, GUI loop,
// windows with a web view, the page bridge, and the services around them.
//
// This header is all the program's own code sees of the platform. It names
// no GTK, WebKit or X11 type, so the code above it can be read (and tested)
// without a display.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <variant>

namespace vantrel::platform {

struct AppCore;

// The origin under which the shell serves the asset table; the window loads
// its pages here.
inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppOrigin = "app://localhost";

// Either success or the description of what failed.
class Status {
public:
    static Status ok() { return Status(); }
    static Status failure(std::string message) { return Status(std::move(message)); }
    bool is_ok() const { return !message_.has_value(); }
    const std::string& message() const { return *message_; }

private:
    Status() = default;
    explicit Status(std::string message) : message_(std::move(message)) {}
    std::optional<std::string> message_;
};

// A window found by its label. Usable from any thread: every operation is
// carried out on the GUI thread. Operations on a window that has closed
// meanwhile fail quietly.
class Window {
public:
    Window(std::shared_ptr<AppCore> core, std::string label);

    const std::string& label() const { return label_; }

    // Starts loading `url`; false when the window is gone or the address is not absolute.
    bool navigate(const std::string& url) const;
    // Runs `script` in the top page; the result is not waited for.
    void eval(const std::string& script) const;
    void unminimize() const;
    void focus() const;
    std::optional<bool> is_fullscreen() const;
    void set_fullscreen(bool fullscreen) const;
    // The address of the page the web view shows.
    std::optional<std::string> current_url() const;

private:
    std::shared_ptr<AppCore> core_;
    std::string label_;
};

// Decides whether the web view may go to `url` (true) or must not (false).
// Called on the GUI thread before every navigation of the window's web view.
using NavigationHandler = std::function<bool(const std::string& url)>;

// A decoded window icon.
class Icon {
public:
    // Decodes PNG bytes; on failure, the decoder's description of the error.
    static std::variant<Icon, std::string> from_png(std::span<const std::uint8_t> png);
    const std::shared_ptr<void>& pixels() const { return pixels_; }

private:
    explicit Icon(std::shared_ptr<void> pixels) : pixels_(std::move(pixels)) {}
    std::shared_ptr<void> pixels_;
};

struct WindowSpec {
    std::string label;
    std::string page;  // path under the app origin, such as "index.html"
    std::string title;
    double width = 800;
    double height = 600;
    double min_width = 0;
    double min_height = 0;
    bool resizable = true;
    bool centered = false;
    std::optional<Icon> icon;
    NavigationHandler on_navigation;
};

// A copyable handle to the running application, usable from any thread.
class AppHandle {
public:
    explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

    std::optional<Window> find_window(const std::string& label) const;
    // GUI thread only (the setup hook).
    Status create_window(const WindowSpec& spec) const;
    // Opens `url` with the desktop's default handler for its scheme.
    bool open_url(const std::string& url) const;
    // Runs `task` soon on a worker thread; does not wait for it.
    void spawn_task(std::function<void()> task) const;


private:
    std::shared_ptr<AppCore> core_;
};

// The answer to one bridge call: a JSON value, or an error text that rejects
// the page's promise.
class Answer {
public:
    static Answer value(nlohmann::json value) { return Answer(std::move(value)); }
    static Answer error(std::string text) { return Answer(std::move(text)); }
    bool is_value() const { return std::holds_alternative<nlohmann::json>(content_); }
    const nlohmann::json& json() const { return std::get<nlohmann::json>(content_); }
    const std::string& error_text() const { return std::get<std::string>(content_); }

private:
    explicit Answer(nlohmann::json value) : content_(std::move(value)) {}
    explicit Answer(std::string text) : content_(std::move(text)) {}
    std::variant<nlohmann::json, std::string> content_;
};

struct CommandCall {
    std::string name;
    nlohmann::json args;  // always an object
    Window window;        // the calling window
    AppHandle app;
};

// Answers a program command, or nullopt when the name is not one of its
// commands (the bridge then rejects the call as unknown).
using CommandHandler = std::function<std::optional<Answer>(const CommandCall&)>;

struct WindowEvent {
    enum class Kind { focus_changed, other };
    Kind kind = Kind::other;
    bool focused = false;  // for focus_changed
};
using WindowEventListener = std::function<void(const Window&, const WindowEvent&)>;

// Called once on the GUI thread when the loop is ready, before any other event.
using SetupHook = std::function<Status(const AppHandle&)>;

// How the shell answers requests of the app origin.
struct ServedAsset {
    std::shared_ptr<const void> owner;  // keeps `data` alive
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::string content_type;
};
using AssetResolver = std::function<ServedAsset(const std::string& url_path)>;

// Decides whether a page of `origin` may make the bridge call `name`.
// `builtin` is true for the shell's own operations (such as fullscreen).
using CallPolicy = std::function<bool(const std::string& origin, const std::string& name, bool builtin)>;

// Everything the application is made from, built before the loop starts.
struct AppContext {
    std::string app_name;
    std::string app_version;
    AssetResolver assets;
    CallPolicy policy;
    // Which addresses a link may open in the desktop's default browser.
    std::function<bool(const std::string& url)> may_open_externally;
};

class AppBuilder {
public:
    AppBuilder& on_command(CommandHandler handler);
    AppBuilder& on_window_event(WindowEventListener listener);
    AppBuilder& on_setup(SetupHook hook);

    // Runs the GUI loop until the last window closes and returns the exit
    // status: 0 then, 101 after a failure at start (already reported on
    // standard error).
    int run(AppContext context);

private:
    CommandHandler command_handler_;
    WindowEventListener window_listener_;
    SetupHook setup_hook_;
};

}  // namespace vantrel::platform

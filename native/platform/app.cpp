// Application builder, GUI loop, handles usable from any thread, task runtime.
#include "platform/app_core.h"

#include <gdk/gdk.h>

#include <cassert>
#include <cstdio>
#include <memory>
#include <thread>

namespace vantrel::platform {

namespace {

using Work = std::function<void()>;

// Returning G_SOURCE_REMOVE makes each posted closure run only once.
gboolean run_work_once(gpointer data) {
    (*static_cast<Work*>(data))();
    return G_SOURCE_REMOVE;
}

void delete_work(gpointer data) { delete static_cast<Work*>(data); }

// The task owns its closure from here; the unique_ptr frees it once the call returns or throws.
void run_pool_task(gpointer data, gpointer) {
    std::unique_ptr<Work> task(static_cast<Work*>(data));
    (*task)();
}

}  // namespace

void post_to_gui(std::function<void()> work) {
    // The closure is owned by the main context until it has run (or the
    // source is dropped), then freed by the destroy notify.
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_work_once,
                               std::make_unique<Work>(std::move(work)).release(), delete_work);
}

WindowEntry* AppCore::entry(const std::string& label) {
    // The pointer points into the map and stays valid only until forget_window erases that label.
    assert(on_gui_thread());
    auto found = windows.find(label);
    return found == windows.end() ? nullptr : &found->second;
}

// Erases the GUI-side entry and then the shared label, after which find_window no longer returns
// this window.
void AppCore::forget_window(const std::string& label) {
    windows.erase(label);
    std::lock_guard lock(labels_mutex);
    open_labels.erase(label);
}

// ---- Icon ----

std::variant<Icon, std::string> Icon::from_png(std::span<const std::uint8_t> png) {
    auto loader = glib::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
    glib::ErrorSlot error;
    if (!gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), error.out()) ||
        !gdk_pixbuf_loader_close(loader.get(), error.out())) {
        // Either call may fail; the loader's message is returned when it gave one.
        return error ? error.message() : std::string("not a PNG image");
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!pixbuf) return std::string("the image has no pixels");
    // The loader owns its pixbuf and is freed at the end of this scope, so the icon takes a
    // reference of its own, dropped with the last shared_ptr copy.
    return Icon(std::shared_ptr<void>(g_object_ref(pixbuf), g_object_unref));
}

// ---- Window ----

Window::Window(std::shared_ptr<AppCore> core, std::string label)
    : core_(std::move(core)), label_(std::move(label)) {}

bool Window::navigate(const std::string& url) const {
    // The address is checked on the calling thread; only a valid URI costs a wait for the GUI
    // thread, whose answer is false when the window has closed.
    if (!core_ || !g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr)) return false;
    return run_on_gui_and_wait<bool>(*core_, [core = core_, label = label_, url] {
        WindowEntry* entry = core->entry(label);
        if (!entry) return false;
        webkit_web_view_load_uri(entry->web_view, url.c_str());
        return true;
    });
}

void Window::eval(const std::string& script) const {
    if (!core_) return;
    // The closure captures copies of the core and label, so it does not depend on this Window
    // object; a window closed meanwhile is skipped.
    post_to_gui([core = core_, label = label_, script] {
        if (WindowEntry* entry = core->entry(label)) {
            // The script's result and errors are not collected.
            webkit_web_view_evaluate_javascript(entry->web_view, script.c_str(), -1, nullptr, nullptr,
                                                nullptr, nullptr, nullptr);
        }
    });
}

void Window::unminimize() const {
    if (!core_) return;
    post_to_gui([core = core_, label = label_] {
        if (WindowEntry* entry = core->entry(label)) gtk_window_deiconify(entry->window);
    });
}

void Window::focus() const {
    if (!core_) return;
    post_to_gui([core = core_, label = label_] {
        if (WindowEntry* entry = core->entry(label)) gtk_window_present(entry->window);
    });
}

std::optional<bool> Window::is_fullscreen() const {
    if (!core_) return std::nullopt;
    return run_on_gui_and_wait<std::optional<bool>>(*core_, [core = core_, label = label_]() -> std::optional<bool> {
        WindowEntry* entry = core->entry(label);
        if (!entry) return std::nullopt;
        // This is the flag the shell tracks, not a query to GTK.
        return entry->fullscreen;
    });
}

void Window::set_fullscreen(bool fullscreen) const {
    if (!core_) return;
    post_to_gui([core = core_, label = label_, fullscreen] {
        WindowEntry* entry = core->entry(label);
        if (!entry) return;
        // Only asks GTK; the entry's fullscreen flag is not changed here.
        if (fullscreen) {
            gtk_window_fullscreen(entry->window);
        } else {
            gtk_window_unfullscreen(entry->window);
        }
    });
}

std::optional<std::string> Window::current_url() const {
    if (!core_) return std::nullopt;
    return run_on_gui_and_wait<std::optional<std::string>>(
        *core_, [core = core_, label = label_]() -> std::optional<std::string> {
            WindowEntry* entry = core->entry(label);
            const char* uri = entry ? webkit_web_view_get_uri(entry->web_view) : nullptr;
            // nullopt both for a closed window and for a view that has not loaded anything yet.
            if (!uri) return std::nullopt;
            return std::string(uri);
        });
}

// ---- AppHandle ----

std::optional<Window> AppHandle::find_window(const std::string& label) const {
    if (!core_) return std::nullopt;
    // The label set has its own mutex, so this works from any thread; the Window holds only the
    // label, and each of its operations looks the window up again.
    std::lock_guard lock(core_->labels_mutex);
    if (!core_->open_labels.contains(label)) return std::nullopt;
    return Window(core_, label);
}

Status AppHandle::create_window(const WindowSpec& spec) const {
    if (!core_) return Status::failure("the application is not running");
    return build_window(core_, spec);
}

bool AppHandle::open_url(const std::string& url) const {
    if (!core_) return false;
    glib::String scheme(g_uri_parse_scheme(url.c_str()));
    // The scheme must parse and have a default handler before anything is posted; true means the
    // launch was queued, not that it succeeded.
    if (!scheme) return false;
    auto handler = glib::adopt(g_app_info_get_default_for_uri_scheme(scheme.get()));
    if (!handler) return false;
    post_to_gui([url] {
        auto launch_context = glib::adopt(gdk_display_get_app_launch_context(gdk_display_get_default()));
        g_app_info_launch_default_for_uri_async(url.c_str(), G_APP_LAUNCH_CONTEXT(launch_context.get()), nullptr,
                                                nullptr, nullptr);
    });
    return true;
}

void AppHandle::spawn_task(std::function<void()> task) const {
    if (!core_ || !core_->task_pool) {
        // Without a pool the task gets a detached thread of its own.
        std::thread(std::move(task)).detach();
        return;
    }
    // Ownership of the closure passes to the pool; run_pool_task frees it.
    g_thread_pool_push(core_->task_pool, std::make_unique<Work>(std::move(task)).release(), nullptr);
}

// ---- AppBuilder ----

AppBuilder& AppBuilder::on_command(CommandHandler handler) {
    // Each setter replaces the earlier handler and returns the builder for chaining.
    command_handler_ = std::move(handler);
    return *this;
}

AppBuilder& AppBuilder::on_window_event(WindowEventListener listener) {
    window_listener_ = std::move(listener);
    return *this;
}

AppBuilder& AppBuilder::on_setup(SetupHook hook) {
    setup_hook_ = std::move(hook);
    return *this;
}

int AppBuilder::run(AppContext context) {
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "error while running application: cannot open the display\n");
        // 101 is returned both for a missing display and for a failed setup hook; 0 for a normal
        // end.
        return 101;
    }

    auto core = std::make_shared<AppCore>();
    core->context = std::move(context);
    core->command_handler = std::move(command_handler_);
    core->window_listener = std::move(window_listener_);
    core->gui_thread = std::this_thread::get_id();
    // At most two pool threads, so tasks from spawn_task run at most two at a time.
    core->task_pool = g_thread_pool_new(run_pool_task, nullptr, 2, FALSE, nullptr);

    // Local storage lives on disk so that sign-in survives a restart.
    glib::String data_dir(g_build_filename(g_get_user_data_dir(), "vantrel", nullptr));
    // Both directories are named "vantrel" under the user's data and cache roots.
    glib::String cache_dir(g_build_filename(g_get_user_cache_dir(), "vantrel", nullptr));
    auto data_manager = glib::adopt(webkit_website_data_manager_new(
        "base-data-directory", data_dir.get(), "base-cache-directory", cache_dir.get(), nullptr));
    core->web_context = glib::adopt(webkit_web_context_new_with_website_data_manager(data_manager.get()));
    // The app scheme is registered before the setup hook runs, so windows the hook opens can load
    // app pages.
    register_app_scheme(*core, core->web_context.get());
    enable_automation(core, core->web_context.get());

    if (setup_hook_) {
        Status status = setup_hook_(AppHandle(core));
        if (!status.is_ok()) {
            std::fprintf(stderr, "Failed to setup app: %s\n", status.message().c_str());
            return 101;
        }
    }

    // gtk_main runs only when the setup hook opened a window; with none, run returns 0 at once.
    bool has_window = false;
    {
        std::lock_guard lock(core->labels_mutex);
        has_window = !core->open_labels.empty();
    }
    if (has_window) gtk_main();
    return 0;
}

}  // namespace vantrel::platform

// Inside the shell: the state behind AppHandle and Window. Only the platform
// layer includes this header.
#pragma once

#include "platform/glib_ptr.h"
#include "platform/shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace vantrel::platform {

// One open window, GUI thread only.
struct WindowEntry {
    GtkWindow* window = nullptr;       // owned by GTK while shown
    WebKitWebView* web_view = nullptr;  // owned by the window
    NavigationHandler on_navigation;
    bool fullscreen = false;
    int crash_reloads = 0;
};

struct AppCore : std::enable_shared_from_this<AppCore> {
    AppContext context;
    CommandHandler command_handler;
    WindowEventListener window_listener;
    std::thread::id gui_thread;

    glib::Ref<WebKitWebContext> web_context;
    bool automation = false;

    // GUI thread only.
    std::map<std::string, WindowEntry> windows;

    // Readable from any thread: which labels are open.
    std::mutex labels_mutex;
    std::set<std::string> open_labels;

    GThreadPool* task_pool = nullptr;  // made on first use, lives with the process

    bool on_gui_thread() const { return std::this_thread::get_id() == gui_thread; }
    WindowEntry* entry(const std::string& label);
    void forget_window(const std::string& label);
};

// Runs `work` on the GUI thread without waiting for it.
void post_to_gui(std::function<void()> work);

// Runs `work` on the GUI thread and waits for its result. Runs it at once
// when called on the GUI thread.
template <typename Result>
Result run_on_gui_and_wait(const AppCore& core, std::function<Result()> work) {
    if (core.on_gui_thread()) return work();
    std::promise<Result> answer;
    auto future = answer.get_future();
    post_to_gui([&answer, &work] { answer.set_value(work()); });
    return future.get();
}

// Registers the app origin's scheme on the context and its security manager.
void register_app_scheme(AppCore& core, WebKitWebContext* context);

// Sets up `appBridge` and the native end of the page bridge for one web view.
WebKitUserContentManager* make_bridge_content_manager(const std::shared_ptr<AppCore>& core, const std::string& label);

// WebDriver sessions: only compiled in with VANTREL_ENABLE_AUTOMATION.
void enable_automation(const std::shared_ptr<AppCore>& core, WebKitWebContext* context);

Status build_window(const std::shared_ptr<AppCore>& core, const WindowSpec& spec);

}  // namespace vantrel::platform

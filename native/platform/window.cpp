// The window-and-web-view builder, window events, navigation decisions and
// the interception of links that ask for a new window.
#include "platform/app_core.h"

#include <memory>

namespace vantrel::platform {

namespace {

// Per-connection data: the core and the label. Each handler looks its window up again by label and
// finds nothing once the window is gone.
struct WindowSignals {
    std::shared_ptr<AppCore> core;
    std::string label;
};

void free_window_signals(gpointer data, GClosure*) { delete static_cast<WindowSignals*>(data); }

template <typename Callback>
void connect(gpointer instance, const char* signal, Callback callback, const WindowSignals& signals) {
    // Each connection gets its own heap copy of `signals`, which free_window_signals deletes when
    // GLib releases that connection's closure.
    g_signal_connect_data(instance, signal, G_CALLBACK(callback), new WindowSignals(signals), free_window_signals,
                          GConnectFlags(0));
}

// A user-initiated left-button action with no Alt, Meta or Super held. Control and Shift may be
// held, which the link branch of on_decide_policy needs.
bool is_plain_primary_click(WebKitNavigationAction* action) {
    guint modifiers = webkit_navigation_action_get_modifiers(action);
    return webkit_navigation_action_is_user_gesture(action) && webkit_navigation_action_get_mouse_button(action) == 1 &&
           !(modifiers & (GDK_MOD1_MASK | GDK_META_MASK | GDK_SUPER_MASK));
}

// Link interception: what the desktop's browser may open instead of a window.
bool may_open_externally(const AppCore& core, const char* uri) {
    return core.context.may_open_externally && core.context.may_open_externally(uri);
}

void open_externally(const std::shared_ptr<AppCore>& core, const char* uri) {
    // The predicate is checked here as well, so a new-window request opens only addresses the
    // context allows.
    if (may_open_externally(*core, uri)) AppHandle(core).open_url(uri);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* signals = static_cast<WindowSignals*>(data);
    // Response decisions and any other type return FALSE and keep WebKit's default handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri) return FALSE;

    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // The one window is all there is: a link that wants another one goes
        // to the desktop's browser.
        if (is_plain_primary_click(action)) open_externally(signals->core, uri);
        // The request is ignored whether or not the browser was asked, so this view never opens a
        // new window. A middle click or an Alt-click is simply dropped.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    // A plain left click on a link with Control or Shift held, to an address the browser may open,
    // goes to the browser instead. Without those keys the link loads here.
    if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        is_plain_primary_click(action) &&
        (webkit_navigation_action_get_modifiers(action) & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) &&
        may_open_externally(*signals->core, uri)) {
        open_externally(signals->core, uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    // Then the window's own handler decides. With no handler, or no entry left for the label, the
    // navigation proceeds.
    WindowEntry* entry = signals->core->entry(signals->label);
    if (entry && entry->on_navigation && !entry->on_navigation(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

void report_focus(WindowSignals* signals, bool focused) {
    if (!signals->core->window_listener) return;
    WindowEvent event;
    event.kind = WindowEvent::Kind::focus_changed;
    event.focused = focused;
    signals->core->window_listener(Window(signals->core, signals->label), event);
}

gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
    report_focus(static_cast<WindowSignals*>(data), true);
    return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
    report_focus(static_cast<WindowSignals*>(data), false);
    return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* signals = static_cast<WindowSignals*>(data);
    // Every state change the window system reports, whatever caused it, updates the entry's
    // fullscreen flag.
    if (WindowEntry* entry = signals->core->entry(signals->label)) {
        entry->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    }
    return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* signals = static_cast<WindowSignals*>(data);
    // The entry is forgotten first, so the check below counts this window as closed. Closing the
    // last window ends the GTK main loop.
    signals->core->forget_window(signals->label);
    if (signals->core->windows.empty()) gtk_main_quit();
}

// A page (or an ending WebDriver session) asked to close: the window goes.
void on_web_view_close(WebKitWebView*, gpointer data) {
    auto* signals = static_cast<WindowSignals*>(data);
    // Destroying the toplevel emits its destroy signal, so the entry is then forgotten through
    // on_destroy.
    if (WindowEntry* entry = signals->core->entry(signals->label)) gtk_widget_destroy(GTK_WIDGET(entry->window));
}

// A crashed web process would leave a blank window: load the page again, a
// few times at most, so that a page that always crashes does not spin.
constexpr int kCrashReloads = 3;

gboolean on_web_process_terminated(WebKitWebView* web_view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* signals = static_cast<WindowSignals*>(data);
    WindowEntry* entry = signals->core->entry(signals->label);
    // There is no reload after a stop requested through the API, or once three reloads were made.
    // The count stays on the entry and is not lowered here, so from the fourth crash on the view
    // is left as it is.
    if (!entry || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || entry->crash_reloads >= kCrashReloads) return FALSE;
    ++entry->crash_reloads;
    webkit_web_view_reload(web_view);
    return FALSE;
}

}  // namespace

// Rejects an empty or already-used label before creating anything. Otherwise it builds the window
// and view, records the entry, wires the handlers and loads the page.
Status build_window(const std::shared_ptr<AppCore>& core, const WindowSpec& spec) {
    if (spec.label.empty()) return Status::failure("a window needs a label");
    if (core->entry(spec.label)) return Status::failure("a window labelled `" + spec.label + "` already exists");

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), int(spec.width), int(spec.height));
    // Sizes are truncated to int, so 800.7 becomes 800. Both minimums go in together, so a spec
    // with only min_height set gets min_width 0.
    if (spec.min_width > 0 || spec.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = int(spec.min_width);
        hints.min_height = int(spec.min_height);
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(GTK_WINDOW(window), spec.resizable);
    if (spec.centered) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    if (spec.icon) gtk_window_set_icon(GTK_WINDOW(window), static_cast<GdkPixbuf*>(spec.icon->pixels().get()));

    auto content_manager = glib::adopt(make_bridge_content_manager(core, spec.label));
    // Each view gets a content manager built for this label, and all views share the core's web
    // context.
    GtkWidget* web_view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", core->web_context.get(),
                                                  "user-content-manager", content_manager.get(),
                                                  "is-controlled-by-automation", core->automation, nullptr));
    gtk_container_add(GTK_CONTAINER(window), web_view);

    WindowEntry entry;
    entry.window = GTK_WINDOW(window);
    entry.web_view = WEBKIT_WEB_VIEW(web_view);
    entry.on_navigation = spec.on_navigation;
    // The entry is stored before any handler is connected or the page loads, because every handler
    // looks the window up by label. The label set is filled under its mutex because other threads
    // read it.
    core->windows.emplace(spec.label, std::move(entry));
    {
        std::lock_guard lock(core->labels_mutex);
        core->open_labels.insert(spec.label);
    }

    WindowSignals signals{core, spec.label};
    connect(web_view, "decide-policy", on_decide_policy, signals);
    connect(web_view, "close", on_web_view_close, signals);
    connect(web_view, "web-process-terminated", on_web_process_terminated, signals);
    connect(window, "focus-in-event", on_focus_in, signals);
    connect(window, "focus-out-event", on_focus_out, signals);
    connect(window, "window-state-event", on_window_state, signals);
    connect(window, "destroy", on_destroy, signals);

    std::string page_url = std::string(kAppOrigin) + "/" + spec.page;
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web_view), page_url.c_str());
    gtk_widget_show_all(window);
    return Status::ok();
}

}  // namespace vantrel::platform

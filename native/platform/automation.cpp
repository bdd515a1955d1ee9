// WebDriver sessions for development and tests. A build without
// VANTREL_ENABLE_AUTOMATION has no way for a driver to attach.
#include "platform/app_core.h"

#include <cstdio>

namespace vantrel::platform {

#if VANTREL_ENABLE_AUTOMATION

namespace {

WebKitWebView* on_session_wants_web_view(WebKitAutomationSession*, gpointer data) {
    auto* core = static_cast<AppCore*>(data);
    // The session drives the window the program made, not a new one.
    return core->windows.empty() ? nullptr : core->windows.begin()->second.web_view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* core = static_cast<AppCore*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, core->context.app_name.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(core->context.app_version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, guint64(major), guint64(minor), guint64(micro));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_session_wants_web_view), core);
}

}  // namespace

void enable_automation(const std::shared_ptr<AppCore>& core, WebKitWebContext* context) {
    // A WebDriver server starts the program with this set; the variable is
    // WebKit's own, not a setting of the program.
    if (!g_getenv("WEBKIT_INSPECTOR_SERVER")) return;
    core->automation = true;
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), core.get());
}

#else

void enable_automation(const std::shared_ptr<AppCore>&, WebKitWebContext*) {}

#endif

}  // namespace vantrel::platform

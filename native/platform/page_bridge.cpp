// The page bridge: `appBridge` in the pages, the native end of its calls.
//
// The native message handler lives in an isolated script world of its own.
// Page scripts, of any origin, run in the main world and never see it; only
// our relay script runs in the isolated world. Pages talk to the relay with
// DOM events on their own document, which a frame of another origin cannot
// reach. The relay reports the origin of the document it serves, which page
// scripts cannot alter, and the native side applies the access policy to it.
#include "platform/app_core.h"

#include <memory>

namespace vantrel::platform {

namespace {

constexpr const char* kBridgeWorld = "vantrel-bridge";
constexpr const char* kHandlerName = "vantrel";

// Main world, app-origin frames only: the object the pages use.
constexpr const char* kAppBridgeScript = R"JS((() => {
  if (window.appBridge) return;
  const pending = new Map();
  let nextId = 1;
  document.addEventListener('vantrel-bridge-reply', (event) => {
    let reply;
    try { reply = JSON.parse(event.detail); } catch { return; }
    const call = pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (reply.ok) call.resolve(reply.value); else call.reject(new Error(reply.error));
  });
  function invoke(command, args = {}) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      const detail = JSON.stringify({ id, command: String(command), args });
      document.dispatchEvent(new CustomEvent('vantrel-bridge-call', { detail }));
    });
  }
  Object.defineProperty(window, 'appBridge', {
    value: Object.freeze({
      invoke,
      isFullscreen: () => invoke('window:is_fullscreen'),
      setFullscreen: (flag) => invoke('window:set_fullscreen', { fullscreen: Boolean(flag) }),
    }),
    enumerable: true,
  });
})();)JS";

// Isolated world, every frame: relays calls to the native handler.
constexpr const char* kRelayScript = R"JS((() => {
  const handler = window.webkit.messageHandlers.vantrel;
  document.addEventListener('vantrel-bridge-call', (event) => {
    let call;
    try { call = JSON.parse(event.detail); } catch { return; }
    if (typeof call !== 'object' || call === null) return;
    const answer = (reply) => document.dispatchEvent(
      new CustomEvent('vantrel-bridge-reply', { detail: JSON.stringify({ id: call.id, ...reply }) }));
    handler.postMessage({
      command: String(call.command),
      args: JSON.stringify(call.args === undefined ? {} : call.args),
      origin: window.location.origin,
    }).then((value) => answer({ ok: true, value }),
            (error) => answer({ ok: false, error: String(error && error.message ? error.message : error) }));
  });
})();)JS";

struct BridgeTarget {
    std::shared_ptr<AppCore> core;
    std::string label;
};

std::string string_property(JSCValue* object, const char* name) {
    auto value = glib::adopt(jsc_value_object_get_property(object, name));
    if (!value || !jsc_value_is_string(value.get())) return {};
    return glib::take_string(jsc_value_to_string(value.get()));
}

Answer run_builtin(const BridgeTarget& target, const std::string& name, const nlohmann::json& args) {
    WindowEntry* entry = target.core->entry(target.label);
    if (!entry) return Answer::error("window not found");
    if (name == "window:is_fullscreen") return Answer::value(entry->fullscreen);
    if (name != "window:set_fullscreen") return Answer::error("Command " + name + " not found");
    if (!args.contains("fullscreen") || !args["fullscreen"].is_boolean()) {
        return Answer::error("invalid args `fullscreen` for command `" + name + "`: expected a boolean");
    }
    const bool fullscreen = args["fullscreen"].get<bool>();
    // Remembered at once so that a read right after the request agrees with it.
    entry->fullscreen = fullscreen;
    Window(target.core, target.label).set_fullscreen(fullscreen);
    return Answer::value(nullptr);
}

// The shell's own operations are named "facility:operation"; the program's
// commands never hold a colon.
bool is_builtin(const std::string& name) { return name.find(':') != std::string::npos; }

Answer dispatch(const BridgeTarget& target, const std::string& name, const std::string& origin,
                const std::string& args_json) {
    const bool builtin = is_builtin(name);
    const auto& policy = target.core->context.policy;
    if (!policy || !policy(origin, name, builtin)) return Answer::error("Command " + name + " not allowed by ACL");

    nlohmann::json args = nlohmann::json::parse(args_json, nullptr, false);
    if (args.is_discarded() || !args.is_object()) {
        return Answer::error("invalid args for command `" + name + "`: expected an object");
    }
    if (builtin) return run_builtin(target, name, args);

    if (target.core->command_handler) {
        CommandCall call{name, std::move(args), Window(target.core, target.label), AppHandle(target.core)};
        if (auto answer = target.core->command_handler(call)) return *answer;
    }
    return Answer::error("Command " + name + " not found");
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
    const auto* target = static_cast<BridgeTarget*>(data);
    Answer answer = jsc_value_is_object(message)
                        ? dispatch(*target, string_property(message, "command"), string_property(message, "origin"),
                                   string_property(message, "args"))
                        : Answer::error("malformed bridge message");
    if (!answer.is_value()) {
        webkit_script_message_reply_return_error_message(reply, answer.error_text().c_str());
        return TRUE;
    }
    auto value = glib::adopt(jsc_value_new_from_json(jsc_value_get_context(message), answer.json().dump().c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
    return TRUE;
}

void free_bridge_target(gpointer data, GClosure*) { delete static_cast<BridgeTarget*>(data); }

void add_script(WebKitUserContentManager* manager, const char* source, const char* world, const char* const* allow) {
    WebKitUserScript* script =
        world ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allow, nullptr)
              : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

}  // namespace

WebKitUserContentManager* make_bridge_content_manager(const std::shared_ptr<AppCore>& core, const std::string& label) {
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    const std::string app_pages = std::string(kAppOrigin) + "/*";
    const char* const app_only[] = {app_pages.c_str(), nullptr};
    add_script(manager, kAppBridgeScript, nullptr, app_only);
    add_script(manager, kRelayScript, kBridgeWorld, nullptr);

    const std::string signal = std::string("script-message-with-reply-received::") + kHandlerName;
    g_signal_connect_data(manager, signal.c_str(), G_CALLBACK(on_bridge_message), new BridgeTarget{core, label},
                          free_bridge_target, GConnectFlags(0));
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, kBridgeWorld);
    return manager;
}

}  // namespace vantrel::platform

/*
 * Builds the AppContext (asset serving, call policy and the external-link rule) on a separate
 * thread with an 8 MiB stack. It then hands the context, the page command handler and a setup hook
 * to AppBuilder and exits with the loop's status. If the thread cannot be created or the context
 * cannot be built, the process ends with status 101.
 */
#include "shell/run.h"

#include "bridge/page_commands.h"
#include "config/app_config.h"
#include "config/asset_table.h"
#include "config/page_policy.h"
#include "shell/main_window.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace vantrel::shell {

namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

platform::ServedAsset serve_asset(const std::string& url_path) {
    // The path is looked up through the table's own existence check. The resolved key may be a
    // fallback such as /index.html, while request_path keeps the name that was asked for.
    const config::ResolvedAsset resolved =
        config::resolve_asset(url_path, [](const std::string& key) { return bool(config::asset_bytes(key)); });
    // The GBytes reference moves into a shared_ptr stored as owner, which keeps data valid for as
    // long as the shell holds the ServedAsset.
    std::shared_ptr<GBytes> bytes(config::asset_bytes(resolved.key).release(), g_bytes_unref);
    gsize size = 0;
    const auto* data = bytes ? static_cast<const std::uint8_t*>(g_bytes_get_data(bytes.get(), &size)) : nullptr;
    platform::ServedAsset asset;
    asset.data = data;
    asset.size = size;
    // The type is chosen from the requested name and the served bytes, not from the key.
    asset.content_type = config::content_type_for(resolved.request_path, std::span<const std::uint8_t>(data, size));
    asset.owner = std::move(bytes);
    return asset;
}

std::optional<platform::AppContext> build_context() {
    // The start page is the last answer to every request: without it there is no application.
    if (!config::asset_bytes("/index.html")) return std::nullopt;
    platform::AppContext context;
    context.app_name = std::string(config::kAppConfig.product_name);
    context.app_version = std::string(config::kAppConfig.version);
    context.assets = serve_asset;
    context.policy = config::page_may_call;
    context.may_open_externally = [](const std::string& url) { return config::is_browser_openable(url); };
    return context;
}

void* build_context_thread(void* out) {
    *static_cast<std::optional<platform::AppContext>*>(out) = build_context();
    return nullptr;
}

platform::AppContext build_context_on_own_thread() {
    std::optional<platform::AppContext> context;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kContextThreadStack);
    pthread_t thread;
    const int error = pthread_create(&thread, &attributes, build_context_thread, &context);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(error));
        std::exit(101);
    }
    pthread_setname_np(thread, "context-build");
    pthread_join(thread, nullptr);
    if (!context) {
        std::fprintf(stderr, "the generated application context failed during its creation\n");
        std::exit(101);
    }
    return std::move(*context);
}

}  // namespace

void run_with_setup(platform::SetupHook setup) {
    platform::AppBuilder builder;
    builder.on_command(bridge::handle_page_command).on_setup(std::move(setup));
    platform::AppContext context = build_context_on_own_thread();
    std::exit(builder.run(std::move(context)));
}

void run() { run_with_setup(setup_main_window); }

}  // namespace vantrel::shell

// The application's identity, compiled in.
#pragma once

#include <string_view>

namespace vantrel::config {

// Plain views into string literals, so every value lasts for the whole program.
struct AppConfig {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;
    std::string_view package_name;
};

// The single instance, fixed at compile time.
inline constexpr AppConfig kAppConfig{
    .product_name = "Vantrel",
    .version = "1.0.0",
    .identifier = "com.vanix.desktop",
    .package_name = "vantrel",
};

}  // namespace vantrel::config

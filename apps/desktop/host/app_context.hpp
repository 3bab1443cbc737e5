#pragma once
// The fixed configuration under which the host runs the page: identity, the one window, the
// page's content-security policy, what the page may call of the host, the window icon and the
// embedded front-end files. Built once at start-up, read-only afterwards.

#include "host/embedded_files.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::host {

struct Identity {
    std::string identifier = "com.quellan.ostrel";
    std::string product_name = "Ostrel";
    std::string version = "0.1.0";
    int version_major = 0, version_minor = 1, version_patch = 0;
    std::string package_name = "ostrel-desktop";
    std::string description = "Ostrel \u2014 remote connection workspace";
};

struct WindowConfig {
    std::string label = "main";
    std::string title = "Ostrel";
    std::string page = "index.html";
    double width = 1280;
    double height = 800;
    bool native_drag_drop = false;
};

inline constexpr int kIconSize = 32;
using WindowIcon = std::array<std::uint8_t, kIconSize * kIconSize * 4>;  // 8-bit RGBA rows

struct AppContext {
    Identity identity;
    WindowConfig window;
    // The policy as configured; the served header adds the script hash (page_policy()).
    std::string csp;
    std::string script_hash;
    WindowIcon icon{};
    std::vector<EmbeddedFile> files;
};

// The configured policy, exactly.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self' data:";

AppContext build_app_context(const EmbeddedAssets& assets);

// The policy sent with the page: the configured one with the script hash added to script-src
// ('self' kept so the module script loads by its address).
std::string page_policy(const AppContext& context);

// The page icon's design (dark rounded square, chain link) drawn at 32 x 32 with transparent corners.
WindowIcon draw_window_icon();

}  // namespace ostrel::host

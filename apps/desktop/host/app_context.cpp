/*
 * Builds the host's AppContext from the embedded assets. It also produces the policy header by
 * splicing the script hash into the configured content-security policy, one ';'-separated
 * directive at a time.
 */
#include "host/app_context.hpp"

#include <string>

namespace ostrel::host {

AppContext build_app_context(const EmbeddedAssets& assets) {
    AppContext context;
    context.csp = std::string(kContentSecurityPolicy);
    context.script_hash = std::string(assets.script_hash);
    context.icon = draw_window_icon();
    context.files.assign(assets.files.begin(), assets.files.end());
    return context;
}

namespace {

// Adds `sources` to the directive `name` of `policy`, creating the directive (seeded with
// 'self', as default-src is) when the policy has none.
std::string add_sources(std::string_view policy, std::string_view name, std::string_view sources) {
    std::string out;
    bool found = false;
    std::size_t start = 0;
    // Using <= means the text after the last ';' (or the whole policy when it has none) is also
    // handled.
    while (start <= policy.size()) {
        std::size_t end = policy.find(';', start);
        if (end == std::string_view::npos) end = policy.size();
        std::string_view directive = policy.substr(start, end - start);
        while (!directive.empty() && directive.front() == ' ') directive.remove_prefix(1);
        while (!directive.empty() && directive.back() == ' ') directive.remove_suffix(1);
        // Empty directives from doubled or trailing ';' are dropped, and the rest are rejoined
        // with "; ".
        if (!directive.empty()) {
            if (!out.empty()) out += "; ";
            out += directive;
            // The directive name runs up to the first space, and every directive with that name
            // gets the sources appended.
            std::string_view head = directive.substr(0, directive.find(' '));
            if (head == name) {
                found = true;
                out += ' ';
                out += sources;
            }
        }
        start = end + 1;
    }
    // Example: "default-src 'self'" with 'sha256-x' becomes "default-src 'self'; script-src 'self'
    // 'sha256-x'".
    if (!found) {
        if (!out.empty()) out += "; ";
        out += name;
        out += " 'self' ";
        out += sources;
    }
    return out;
}

}  // namespace

std::string page_policy(const AppContext& context) {
    // Without a hash, the configured text is returned as is, not re-joined.
    if (context.script_hash.empty()) return context.csp;
    return add_sources(context.csp, "script-src", context.script_hash);
}

}  // namespace ostrel::host

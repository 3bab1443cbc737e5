/*
 * Own-origin checks are a prefix match on kOrigin plus a check of the character that follows.
 */
#include "host/origin.hpp"

#include "host/scheme_handler.hpp"

namespace ostrel::host {

bool is_own_origin(std::string_view uri) {
    if (!uri.starts_with(kOrigin)) return false;
    std::string_view rest = uri.substr(kOrigin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool navigation_allowed(std::string_view uri) {
    return is_own_origin(uri) || uri == "about:blank" || uri == "about:srcdoc";
}

bool is_own_blob(std::string_view uri) {
    constexpr std::string_view kBlob = "blob:";
    // Strips "blob:" and applies the same origin check to the rest.
    return uri.starts_with(kBlob) && is_own_origin(uri.substr(kBlob.size()));
}

}  // namespace ostrel::host

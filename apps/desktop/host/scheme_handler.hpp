#pragma once
// Answers the page's requests on the program's own scheme from the embedded files: the empty
// path, "/" and any path not in the table give the page; the file is decoded in memory; the
// page carries the content-security policy header.

#include "host/app_context.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::host {

// The scheme and host of the page's origin: ostrel://app
inline constexpr std::string_view kScheme = "ostrel";
inline constexpr std::string_view kOriginHost = "app";
inline constexpr std::string_view kOrigin = "ostrel://app";
inline constexpr std::string_view kStartUrl = "ostrel://app/index.html";

struct SchemeResponse {
    int status = 200;
    std::string media_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Media type by extension (".js" is text/javascript); application/octet-stream when unknown.
std::string_view media_type_for(std::string_view path);

// `path` is the request's path (no query or fragment).
SchemeResponse serve_request(const AppContext& context, std::string_view path);

// Decodes one brotli stream whose decoded size is known; throws std::runtime_error when the
// stream is damaged.
std::string brotli_decode(std::span<const unsigned char> stream, std::size_t decoded_size);

}  // namespace ostrel::host

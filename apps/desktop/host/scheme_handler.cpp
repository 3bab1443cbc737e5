/*
 * Serves the program's scheme from the context's embedded file table. A request path is looked up
 * in the table, with /index.html as the fallback. The file found is brotli-decoded whole into the
 * body, and its media type comes from its path's extension. Only responses typed text/html carry
 * the content-security policy header that page_policy builds.
 */
#include "host/scheme_handler.hpp"

#include <brotli/decode.h>

#include <array>
#include <stdexcept>

namespace ostrel::host {

std::string_view media_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> types{{
        {".html", "text/html"},
        {".htm", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".wasm", "application/wasm"},
    }};
    // Only the last path segment is searched for a dot, so "/dir.v1/file" has no extension. The
    // extension keeps its dot and is lowercased, so "/a.HTML" matches ".html".
    std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        std::string ext(name.substr(dot));
        for (char& c : ext)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        for (auto [e, type] : types)
            if (e == ext) return type;
    }
    return "application/octet-stream";
}

std::string brotli_decode(std::span<const unsigned char> stream, std::size_t decoded_size) {
    // The output is sized to the known length up front. A stream that decodes to more does not fit
    // and fails, and one that decodes to less leaves size short; both throw.
    std::string out(decoded_size, '\0');
    std::size_t size = decoded_size;
    auto result = BrotliDecoderDecompress(stream.size(), stream.data(), &size,
                                          reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != decoded_size)
        throw std::runtime_error("embedded file is damaged");
    return out;
}

SchemeResponse serve_request(const AppContext& context, std::string_view path) {
    const EmbeddedFile* page = nullptr;
    const EmbeddedFile* found = nullptr;
    // One pass finds both the wanted file and the page, so any path not in the table, such as
    // "/nope", gets index.html with status 200. 404 comes only when the table has no /index.html
    // at all.
    std::string_view wanted = path.empty() || path == "/" ? std::string_view("/index.html") : path;
    for (const auto& file : context.files) {
        if (file.path == "/index.html") page = &file;
        if (file.path == wanted) found = &file;
    }
    if (!found) found = page;
    SchemeResponse response;
    if (!found) {
        response.status = 404;
        response.media_type = "text/plain";
        response.body = "not found";
        return response;
    }
    response.media_type = std::string(media_type_for(found->path));
    response.body = brotli_decode(found->brotli, found->decoded_size);
    if (response.media_type == "text/html")
        response.headers.emplace_back("Content-Security-Policy", page_policy(context));
    return response;
}

}  // namespace ostrel::host

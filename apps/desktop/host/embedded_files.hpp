#pragma once
// The front-end files built into the program: request path, one brotli stream, decoded size.
// The table is generated from the front-end build (embed_files.cmake).

#include <cstddef>
#include <span>
#include <string_view>

namespace ostrel::host {

struct EmbeddedFile {
    std::string_view path;  // "/index.html", "/assets/index-<hash>.js", ...
    std::span<const unsigned char> brotli;
    std::size_t decoded_size = 0;
};

struct EmbeddedAssets {
    std::span<const EmbeddedFile> files;
    // The module script's hash in the policy's hash-source form: 'sha256-<Base64>'.
    std::string_view script_hash;
};

EmbeddedAssets embedded_assets();

}  // namespace ostrel::host

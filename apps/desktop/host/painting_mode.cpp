#include "host/painting_mode.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

namespace ostrel::host {

namespace {

// Read by the browser engine's web process: paint with its CPU painter instead of through OpenGL.
constexpr const char* kCpuPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
// Read by the software rasteriser (llvmpipe): how many threads it paints with.
constexpr const char* kRasteriserThreads = "LP_NUM_THREADS";

}  // namespace

bool has_render_node(const std::filesystem::path& dri_dir) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with("renderD") && name.size() > 7) return true;
    }
    return false;
}

void choose_painting_mode() {
    if (has_render_node("/dev/dri")) return;
    ::setenv(kCpuPainting, "1", /*overwrite=*/0);
    ::setenv(kRasteriserThreads, "2", /*overwrite=*/0);
}

}  // namespace ostrel::host

#pragma once
// Where the browser engine paints the page. With a graphics card it paints through OpenGL on the
// card; without one, that same OpenGL runs in a software rasteriser (llvmpipe), which is several
// times slower than the engine's own painting on the processor and holds more memory: the first
// frame of the window then comes late. So without a GPU render node the engine is asked to paint
// on the processor. The terminals' WebGL still runs in the software rasteriser there; by default it
// starts a thread per processor, which at full frame rate take several cores from the programs
// whose output the terminals show, and paint no faster than two.

#include <filesystem>

namespace ostrel::host {

// True when the folder (normally /dev/dri) holds a GPU render node ("renderD" and a number).
bool has_render_node(const std::filesystem::path& dri_dir);

// Asks the engine to paint on the processor, and the software rasteriser to use two threads, when
// the machine has no render node, unless the user's environment already says so. It sets
// environment variables that the engine's processes inherit: call it before any other thread
// starts and before the window.
void choose_painting_mode();

}  // namespace ostrel::host

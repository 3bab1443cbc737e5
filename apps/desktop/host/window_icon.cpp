// The window icon, drawn from the same geometry as ui/public/favicon.svg (a 1024 x 1024 design):
// a #0d0f12 square with corner radius 192, and a #4fc3a1 chain link (two rounded links and a bar,
// strokes of width 92) turned by -45 degrees about the centre. Each pixel averages 8 x 8 samples.
#include "host/app_context.hpp"

#include <algorithm>
#include <cmath>

namespace ostrel::host {

namespace {

struct Point {
    double x, y;
};

double distance_to_segment(Point p, Point a, Point b) {
    double dx = b.x - a.x, dy = b.y - a.y;
    double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0, 1.0) : 0.0;
    double ex = p.x - (a.x + t * dx), ey = p.y - (a.y + t * dy);
    return std::sqrt(ex * ex + ey * ey);
}

bool inside_rounded_square(Point p) {
    constexpr double size = 1024, r = 192;
    if (p.x < 0 || p.y < 0 || p.x > size || p.y > size) return false;
    double cx = std::clamp(p.x, r, size - r), cy = std::clamp(p.y, r, size - r);
    double dx = p.x - cx, dy = p.y - cy;
    return dx * dx + dy * dy <= r * r;
}

bool on_chain(Point p) {
    constexpr double half_stroke = 46, link_radius = 100;
    // Undo the design's rotate(-45 512 512).
    const double c = std::sqrt(0.5);
    double x = p.x - 512, y = p.y - 512;
    Point q{x * c - y * (-c) + 512, x * (-c) + y * c + 512};
    for (auto [a, b] : {std::pair{252.0, 392.0}, std::pair{632.0, 772.0}}) {
        double d = distance_to_segment(q, {a, 512}, {b, 512});
        if (std::abs(d - link_radius) <= half_stroke) return true;
    }
    return distance_to_segment(q, {402, 512}, {622, 512}) <= half_stroke;
}

}  // namespace

WindowIcon draw_window_icon() {
    constexpr int samples = 8;
    constexpr double scale = 1024.0 / kIconSize;
    WindowIcon icon{};
    for (int py = 0; py < kIconSize; ++py) {
        for (int px = 0; px < kIconSize; ++px) {
            double r = 0, g = 0, b = 0, a = 0;  // premultiplied sums
            for (int sy = 0; sy < samples; ++sy) {
                for (int sx = 0; sx < samples; ++sx) {
                    Point p{(px + (sx + 0.5) / samples) * scale, (py + (sy + 0.5) / samples) * scale};
                    if (!inside_rounded_square(p)) continue;
                    bool link = on_chain(p);
                    r += link ? 0x4f : 0x0d;
                    g += link ? 0xc3 : 0x0f;
                    b += link ? 0xa1 : 0x12;
                    a += 1;
                }
            }
            auto* out = &icon[(py * kIconSize + px) * 4];
            if (a > 0) {
                out[0] = static_cast<std::uint8_t>(std::lround(r / a));
                out[1] = static_cast<std::uint8_t>(std::lround(g / a));
                out[2] = static_cast<std::uint8_t>(std::lround(b / a));
                out[3] = static_cast<std::uint8_t>(std::lround(255.0 * a / (samples * samples)));
            }
        }
    }
    return icon;
}

}  // namespace ostrel::host

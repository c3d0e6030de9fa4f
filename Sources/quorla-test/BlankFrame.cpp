#include "BlankFrame.h"

#include "Screenshot.h"

#include <cmath>
#include <cstdio>
#include <memory>

namespace QuorlaTest {

std::optional<double> shareDrawn(cairo_surface_t* frame, int width, int height) {
    if (width <= 0 || height <= 0)
        return 0.0;
    // The whole of a snapshot taken at a larger scale.
    if (const int ratio = snapshotPixelRatio(frame, width, height); ratio > 1) {
        width *= ratio;
        height *= ratio;
    }
    // A copy in a known pixel format, whatever the snapshot's own.
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> canvas(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height), cairo_surface_destroy);
    cairo_t* cr = cairo_create(canvas.get());
    // Pixel for pixel, whatever device scale the frame carries.
    double deviceX = 1;
    double deviceY = 1;
    cairo_surface_get_device_scale(frame, &deviceX, &deviceY);
    cairo_scale(cr, deviceX, deviceY);
    cairo_set_source_surface(cr, frame, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(canvas.get());
    if (cairo_surface_status(canvas.get()) != CAIRO_STATUS_SUCCESS)
        return std::nullopt;
    const unsigned char* data = cairo_image_surface_get_data(canvas.get());
    const int stride = cairo_image_surface_get_stride(canvas.get());
    auto pixel = [&](int x, int y) {
        return *reinterpret_cast<const std::uint32_t*>(
            data + static_cast<std::ptrdiff_t>(y) * stride + static_cast<std::ptrdiff_t>(x) * 4);
    };

    // The background is the colour of the majority of the pixels when one
    // colour has it (one pass finds the only candidate, a second counts it);
    // a frame without such a colour is far from blank anyway.
    std::uint32_t candidate = 0;
    std::uint64_t lead = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint32_t value = pixel(x, y);
            if (lead == 0) {
                candidate = value;
                lead = 1;
            } else {
                if (value == candidate)
                    ++lead;
                else
                    --lead;
            }
        }
    }
    std::uint64_t background = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            background += pixel(x, y) == candidate;
    const double total = static_cast<double>(width) * height;
    return (total - static_cast<double>(background)) / total;
}

std::optional<std::string> blankFrameWarning(double drawn) {
    if (!(drawn < blankShare))
        return std::nullopt;
    char share[32];
    std::snprintf(share, sizeof share, "%.2f", drawn * 100);
    // A few pixels are not none.
    std::string shown = drawn > 0 && std::string(share) == "0.00" ? "under 0.01" : share;
    return "  warning: the final frame looks blank — " + shown +
           " % of its pixels differ from its background";
}

} // namespace QuorlaTest

#include "Screenshot.h"

namespace QuorlaTest {

std::string encodePNG(cairo_surface_t* snapshot, int width, int height) {
    cairo_surface_t* canvas = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(canvas);
    cairo_set_source_surface(cr, snapshot, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    std::string png;
    cairo_status_t status = cairo_surface_write_to_png_stream(
        canvas,
        [](void* closure, const unsigned char* data, unsigned int length) {
            static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &png);
    bool drawn = cairo_surface_status(canvas) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(canvas);
    if (!drawn || status != CAIRO_STATUS_SUCCESS)
        return {};
    return png;
}

} // namespace QuorlaTest

/*
 * Builds the PNG of a widget picture from an engine snapshot. snapshotPixelRatio compares the
 * snapshot's pixel size with the frame's CSS size, and encodePNG uses that ratio to decide how to
 * draw. It either draws the snapshot one to one, scales it down, or refuses. The result is painted
 * on a fresh ARGB32 canvas and streamed into a string.
 */
#include "Screenshot.h"

namespace QuorlaTest {

// Both axes must give the same whole ratio. For an 800x600 snapshot of a 400x300 frame, the ratio
// is 2. For 800x450 it is 0.
int snapshotPixelRatio(cairo_surface_t* snapshot, int width, int height) {
    if (cairo_surface_get_type(snapshot) != CAIRO_SURFACE_TYPE_IMAGE || width <= 0 || height <= 0)
        return 0;
    const int pixelsWide = cairo_image_surface_get_width(snapshot);
    const int pixelsHigh = cairo_image_surface_get_height(snapshot);
    if (pixelsWide % width != 0 || pixelsHigh % height != 0)
        return 0;
    const int ratio = pixelsWide / width;
    return ratio >= 1 && pixelsHigh / height == ratio ? ratio : 0;
}

std::string encodePNG(cairo_surface_t* snapshot, int width, int height, int scale) {
    if (scale < 1)
        return {};
    const int ratio = snapshotPixelRatio(snapshot, width, height);
    // A snapshot with fewer pixels per CSS pixel than `scale` would need enlarging, so nothing is
    // returned. An unknown ratio of 0 still draws.
    if (ratio != 0 && ratio < scale)
        return {};
    cairo_surface_t* canvas =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width * scale, height * scale);
    cairo_t* cr = cairo_create(canvas);
    // The snapshot's pixels, whatever device scale it carries, one to one
    // on the canvas's, or reduced by the ratio of the scales.
    double deviceX = 1;
    double deviceY = 1;
    cairo_surface_get_device_scale(snapshot, &deviceX, &deviceY);
    // With ratio 2 and scale 1 this gives 0.5, so 800x600 lands on a 400x300 canvas. With ratio 2
    // and scale 2 it stays 1.
    const double reduction = ratio > scale ? static_cast<double>(scale) / ratio : 1.0;
    cairo_scale(cr, deviceX * reduction, deviceY * reduction);
    cairo_set_source_surface(cr, snapshot, 0, 0);
    if (reduction != 1.0)
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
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
    // A canvas that could not be made, or a failed paint, shows in the canvas status rather than
    // in the encoder's.
    bool drawn = cairo_surface_status(canvas) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(canvas);
    if (!drawn || status != CAIRO_STATUS_SUCCESS)
        return {};
    return png;
}

} // namespace QuorlaTest

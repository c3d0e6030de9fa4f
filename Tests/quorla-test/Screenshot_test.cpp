#include "Screenshot.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

using QuorlaTest::encodePNG;

namespace {

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

// A white snapshot of `wide` x `high` pixels carrying `deviceScale`, with
// two marks: the single pixel (1, 0) in red, and the bottom-right 2x2
// pixels in blue.
Surface snapshot(int wide, int high, double deviceScale) {
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, wide, high),
                    cairo_surface_destroy);
    cairo_t* cr = cairo_create(surface.get());
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_rectangle(cr, 1, 0, 1, 1);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0, 0, 1);
    cairo_rectangle(cr, wide - 2, high - 2, 2, 2);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_set_device_scale(surface.get(), deviceScale, deviceScale);
    return surface;
}

Surface decoded(const std::string& png) {
    struct Reader {
        const std::string& bytes;
        std::size_t at = 0;
    } reader{png};
    return Surface(cairo_image_surface_create_from_png_stream(
                       [](void* closure, unsigned char* data, unsigned int length) {
                           auto* r = static_cast<Reader*>(closure);
                           if (r->bytes.size() - r->at < length)
                               return CAIRO_STATUS_READ_ERROR;
                           std::memcpy(data, r->bytes.data() + r->at, length);
                           r->at += length;
                           return CAIRO_STATUS_SUCCESS;
                       },
                       &reader),
                   cairo_surface_destroy);
}

std::uint32_t pixel(cairo_surface_t* surface, int x, int y) {
    cairo_surface_flush(surface);
    const unsigned char* row =
        cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    return reinterpret_cast<const std::uint32_t*>(row)[x];
}

constexpr std::uint32_t white = 0xffffffff;
constexpr std::uint32_t red = 0xffff0000;
constexpr std::uint32_t blue = 0xff0000ff;

} // namespace

// The engine's snapshot at scale N has N pixels for each CSS pixel and no
// device scale of its own; the PNG holds those pixels, never an enlarged
// picture of fewer.
TEST(Screenshot, PictureHasScaleTimesTheFrameInPixelsOfTheSnapshot) {
    const struct {
        int wide, high;
        double deviceScale;
        int scale;
        bool kept; // the snapshot's pixels, one to one
    } cases[] = {
        {100, 50, 1, 1, true},  {200, 100, 1, 2, true}, {200, 100, 2, 2, true},
        {400, 200, 1, 4, true}, {300, 150, 3, 3, true},
    };
    for (const auto& c : cases) {
        Surface shot = snapshot(c.wide, c.high, c.deviceScale);
        Surface png = decoded(encodePNG(shot.get(), 100, 50, c.scale));
        ASSERT_EQ(cairo_surface_status(png.get()), CAIRO_STATUS_SUCCESS) << c.wide;
        ASSERT_EQ(cairo_image_surface_get_width(png.get()), 100 * c.scale) << c.wide;
        ASSERT_EQ(cairo_image_surface_get_height(png.get()), 50 * c.scale) << c.wide;
        int differing = 0;
        for (int y = 0; y < c.high; ++y)
            for (int x = 0; x < c.wide; ++x)
                differing += pixel(png.get(), x, y) != pixel(shot.get(), x, y);
        EXPECT_EQ(differing, 0) << c.wide << " " << c.deviceScale << " " << c.scale;
        EXPECT_EQ(pixel(png.get(), 1, 0), red);
        EXPECT_EQ(pixel(png.get(), 2, 0), white);
    }
}

TEST(Screenshot, SnapshotWithFewerPixelsThanTheScaleGivesNoPicture) {
    Surface shot = snapshot(100, 50, 1);
    EXPECT_EQ(encodePNG(shot.get(), 100, 50, 2), "");
    EXPECT_EQ(encodePNG(shot.get(), 100, 50, 0), "");
    Surface doubled = snapshot(200, 100, 1);
    EXPECT_EQ(encodePNG(doubled.get(), 100, 50, 3), "");
}

// A display at scale 2 (a Wayland output) gives such a snapshot even at
// scale 1: the picture is all of it, reduced, not its top-left quarter.
TEST(Screenshot, SnapshotWithMorePixelsIsReducedWhole) {
    Surface shot = snapshot(200, 100, 1);
    Surface png = decoded(encodePNG(shot.get(), 100, 50));
    ASSERT_EQ(cairo_surface_status(png.get()), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(png.get()), 100);
    EXPECT_EQ(cairo_image_surface_get_height(png.get()), 50);
    EXPECT_EQ(pixel(png.get(), 99, 49), blue);
    EXPECT_EQ(pixel(png.get(), 50, 25), white);
}

// A snapshot that is no whole multiple of the frame (the view was given
// another size) is drawn pixel for pixel from its corner, as it always was.
TEST(Screenshot, OddSizedSnapshotIsDrawnFromItsCorner) {
    Surface shot = snapshot(101, 50, 1);
    Surface png = decoded(encodePNG(shot.get(), 100, 50));
    ASSERT_EQ(cairo_surface_status(png.get()), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(png.get()), 100);
    EXPECT_EQ(pixel(png.get(), 1, 0), red);
    EXPECT_EQ(pixel(png.get(), 99, 49), blue);
}

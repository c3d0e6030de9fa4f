#include "BlankFrame.h"

#include <gtest/gtest.h>

#include <memory>

using QuorlaTest::blankFrameWarning;
using QuorlaTest::shareDrawn;

namespace {

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

// A 100×100 frame of `background` with the first `marked` pixels (row by
// row) in red.
Surface frame(double background, int marked) {
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 100, 100),
                    cairo_surface_destroy);
    cairo_t* cr = cairo_create(surface.get());
    cairo_set_source_rgb(cr, background, background, background);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 1, 0, 0);
    for (int i = 0; i < marked; ++i)
        cairo_rectangle(cr, i % 100, i / 100, 1, 1);
    cairo_fill(cr);
    cairo_destroy(cr);
    return surface;
}

} // namespace

TEST(BlankFrame, ShareOfPixelsThatDifferFromTheBackground) {
    const struct {
        double background;
        int marked;
        double drawn;
    } cases[] = {
        {1.0, 0, 0.0},
        {0.1, 0, 0.0},
        {1.0, 1, 0.0001},
        {1.0, 49, 0.0049},
        {1.0, 50, 0.005},
        {0.0, 7000, 0.3},
        // The background is what most of the frame shows, drawn or not.
        {1.0, 9990, 0.001},
    };
    for (const auto& c : cases) {
        Surface surface = frame(c.background, c.marked);
        auto drawn = shareDrawn(surface.get(), 100, 100);
        ASSERT_TRUE(drawn) << c.marked;
        EXPECT_DOUBLE_EQ(*drawn, c.drawn) << c.background << " " << c.marked;
    }
    // Half and half: no colour has the majority, far from blank.
    Surface halves = frame(1.0, 5000);
    EXPECT_DOUBLE_EQ(*shareDrawn(halves.get(), 100, 100), 0.5);
    // Only the frame's own size counts, whatever lies beyond it: in the top
    // two rows, 150 red pixels of 200 make red the background.
    Surface marked = frame(1.0, 150);
    EXPECT_DOUBLE_EQ(*shareDrawn(marked.get(), 100, 2), 0.25);
    EXPECT_DOUBLE_EQ(*shareDrawn(marked.get(), 0, 0), 0.0);
}

// A snapshot at scale 2 has four pixels for each of the frame's: all of
// them count, not only its top-left quarter.
TEST(BlankFrame, SnapshotAtALargerScaleCountsWhole) {
    Surface surface = frame(1.0, 0);
    cairo_t* cr = cairo_create(surface.get());
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_rectangle(cr, 90, 90, 10, 10);
    cairo_fill(cr);
    cairo_destroy(cr);
    EXPECT_DOUBLE_EQ(*shareDrawn(surface.get(), 50, 50), 0.01);
    EXPECT_DOUBLE_EQ(*shareDrawn(surface.get(), 100, 100), 0.01);
    EXPECT_DOUBLE_EQ(*shareDrawn(surface.get(), 25, 25), 0.01);
}

TEST(BlankFrame, WarningBelowHalfAPerCent) {
    EXPECT_EQ(blankFrameWarning(0.0),
              "  warning: the final frame looks blank — 0.00 % of its pixels differ from its "
              "background");
    EXPECT_EQ(blankFrameWarning(0.0049),
              "  warning: the final frame looks blank — 0.49 % of its pixels differ from its "
              "background");
    EXPECT_EQ(blankFrameWarning(0.00001),
              "  warning: the final frame looks blank — under 0.01 % of its pixels differ from "
              "its background");
    EXPECT_EQ(blankFrameWarning(0.005), std::nullopt);
    EXPECT_EQ(blankFrameWarning(0.3), std::nullopt);
}

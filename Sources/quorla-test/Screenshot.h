// Turning the web view's snapshot into a PNG file.
#pragma once

#include <cairo.h>

#include <string>

namespace QuorlaTest {

// How many pixels `snapshot` has for each CSS pixel of a `width` x `height`
// frame (the engine's snapshots carry no device scale of their own): 0 when
// its size is no whole multiple of the frame's, or cannot be told.
int snapshotPixelRatio(cairo_surface_t* snapshot, int width, int height);

// The snapshot of a `width` x `height` frame drawn at `scale` device pixels
// per CSS pixel, encoded as PNG of exactly `width` * `scale` x `height` *
// `scale` pixels.
//
// The engine's snapshot has as many pixels per CSS pixel as the view's
// scale, which need not be `scale`: a snapshot with more is reduced to the
// picture's size; one with fewer cannot give the picture (it would only be
// enlarged), which gives an empty result. A snapshot whose size is no whole
// multiple of the frame is drawn pixel for pixel from its top-left corner.
// Empty as well when drawing or encoding fails.
std::string encodePNG(cairo_surface_t* snapshot, int width, int height, int scale = 1);

} // namespace QuorlaTest

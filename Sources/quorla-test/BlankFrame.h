// Whether a rendered frame shows next to nothing: a page may count as drawn
// (an element in its body) while the picture stays empty, such as a page
// whose only element is a script or whose canvas stays blank.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <optional>
#include <string>

namespace QuorlaTest {

// Below this share of pixels that differ from the background, a frame
// looks blank.
inline constexpr double blankShare = 0.005;

// The share (0 to 1) of the pixels of `frame` that differ from its
// background, the colour most of it has: of all its pixels when it has a
// whole number of pixels for each CSS pixel of a `width` by `height` frame
// (a snapshot at a scale above 1), else of its top-left `width` by `height`
// pixels. 0 for an empty frame. Absent when the image cannot be read.
std::optional<double> shareDrawn(cairo_surface_t* frame, int width, int height);

// The report's warning for a frame whose drawn share is below blankShare;
// absent for any other.
std::optional<std::string> blankFrameWarning(double drawn);

} // namespace QuorlaTest

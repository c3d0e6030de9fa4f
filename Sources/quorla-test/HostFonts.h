// The host's fonts, as near as free faces come: its desktop's default
// sans-serif is Helvetica, its serif Times and its monospace Courier, and
// its interface face is SF Pro. Pages here get metric-compatible
// faces for those (Liberation Sans, Serif and Mono) and Inter for the
// interface names, so that text wraps where it wraps on the host. Text is
// drawn as the host draws it, with grayscale antialiasing and no hinting,
// and emoji in colour.
//
// This applies to this program's engine only: the machine's fonts and
// font configuration stay as they are.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace QuorlaTest {

// The private font configuration: the system's own, then rules that map
// the host's family names to the faces above and draw every face with
// grayscale antialiasing and no hinting.
std::string hostFontConfiguration();

// Writes that configuration into the run's folder and points this process
// and the engine's (sandboxed ones included) at it. Call before GTK starts,
// after the data command has run. Throws std::filesystem::filesystem_error
// when it cannot be written.
void provideHostFontConfiguration();

// Sets the engine's generic families (standard, sans-serif, serif,
// monospace), and the interface face and text drawing, which the engine
// takes from GTK.
void useHostFonts(WebKitSettings* settings);

} // namespace QuorlaTest

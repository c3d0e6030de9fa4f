#include "Screenshot.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

std::string writeFileAtomically(const std::string& path, const std::string& bytes) {
    char* uuid = g_uuid_string_random();
    std::string side = path + ".part-" + uuid;
    g_free(uuid);
    int fd = open(side.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return std::strerror(errno);
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int saved = n < 0 ? errno : EIO;
            close(fd);
            unlink(side.c_str());
            return std::strerror(saved);
        }
        written += static_cast<size_t>(n);
    }
    if (close(fd) != 0 || std::rename(side.c_str(), path.c_str()) != 0) {
        int saved = errno;
        unlink(side.c_str());
        return std::strerror(saved);
    }
    return {};
}

} // namespace QuorlaTest

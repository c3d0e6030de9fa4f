/*
 * Serves each web view's widget folder under the quorla-widget scheme. serveFrom attaches the
 * folder to a view. serve is called for each request: it finds that folder through the requesting
 * view, checks the host, maps the path with resolve, and returns the file whole with a guessed
 * MIME type. resolve and isInside refuse anything that leaves the folder after links are resolved.
 */
#include "WidgetScheme.h"
#include "GLibPtr.h"

#include <gio/gio.h>

#include <memory>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace QuorlaTest::WidgetScheme {

using QuorlaGLib::GText;

namespace {

// The guess uses both the file name and its first bytes. When no MIME type is known, it falls back
// to octet-stream.
std::string mimeTypeOf(const fs::path& file, const char* data, gsize size) {
    GText contentType(g_content_type_guess(file.filename().c_str(),
                                           reinterpret_cast<const guchar*>(data), size, nullptr));
    GText mime(contentType ? g_content_type_get_mime_type(contentType.get()) : nullptr);
    return mime ? std::string(mime.get()) : std::string("application/octet-stream");
}

void refuse(WebKitURISchemeRequest* request, const std::string& what) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND,
                                "%s is not a file of the widget folder", what.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// Where a view keeps the folder it is served from.
constexpr const char* rootKey = "quorla-widget-root";

void serve(WebKitURISchemeRequest* request, gpointer) {
    // Each page is served from its own widget's folder; a request that
    // comes from no page of a widget gets nothing.
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    // The folder is found through the view that made the request, not through the address.
    const auto* root =
        view ? static_cast<const fs::path*>(g_object_get_data(G_OBJECT(view), rootKey)) : nullptr;
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (root == nullptr) {
        refuse(request, uri);
        return;
    }
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
    if (parsed == nullptr) {
        refuse(request, uri);
        return;
    }
    std::string requestHost = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
    std::string path = g_uri_get_path(parsed);
    g_uri_unref(parsed);
    // Any host other than "widget" is refused before the path is looked at.
    auto file = requestHost == host ? resolve(*root, path) : std::nullopt;
    if (!file) {
        refuse(request, uri);
        return;
    }
    char* contents = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    if (!g_file_get_contents(file->c_str(), &contents, &length, &error)) {
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    std::string mime = mimeTypeOf(*file, contents, length);
    // The bytes take over the buffer from g_file_get_contents, and the stream holds its own
    // reference. Both can be released once the request is finished.
    GBytes* bytes = g_bytes_new_take(contents, length);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), mime.c_str());
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

} // namespace

bool isInside(const fs::path& root, const fs::path& candidate) {
    auto r = root.begin();
    auto c = candidate.begin();
    // Comparison goes by whole path components, so "/w/abc" is not inside "/w/ab", though it would
    // be by string prefix.
    for (; r != root.end(); ++r, ++c) {
        if (c == candidate.end() || *r != *c)
            return false;
    }
    return true;
}

std::string addressOf(const std::string& name) {
    return std::string(scheme) + "://" + host + "/" + name;
}

std::optional<fs::path> resolve(const fs::path& root, const std::string& encodedPath) {
    // A "/" hidden as %2F, or a NUL, is refused outright.
    GText decoded(g_uri_unescape_string(encodedPath.c_str(), "/"));
    if (!decoded)
        return std::nullopt;
    std::string_view text(decoded.get());
    fs::path relative;
    size_t begin = 0;
    // Using <= also visits the empty segment after a trailing "/". For example, "/a//./b/" becomes
    // "a/b".
    while (begin <= text.size()) {
        size_t end = text.find('/', begin);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view segment = text.substr(begin, end - begin);
        if (segment == "..")
            return std::nullopt;
        if (!segment.empty() && segment != ".")
            relative /= fs::path(std::string(segment));
        begin = end + 1;
    }
    // A path naming no file, such as "/", is refused.
    if (relative.empty())
        return std::nullopt;

    std::error_code ec;
    fs::path realRoot = fs::canonical(root, ec);
    if (ec)
        return std::nullopt;
    fs::path realFile = fs::canonical(realRoot / relative, ec);
    // A link inside the folder that resolves outside it is refused here.
    if (ec || !isInside(realRoot, realFile) || realFile == realRoot)
        return std::nullopt;
    if (!fs::is_regular_file(realFile, ec))
        return std::nullopt;
    return realFile;
}

void install(WebKitWebContext* context) {
    // The scheme is registered as secure and CORS-enabled, so pages get an origin of their own and
    // may fetch their files.
    webkit_web_context_register_uri_scheme(context, scheme, serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
}

} // namespace QuorlaTest::WidgetScheme

namespace QuorlaTest::WidgetScheme {

void serveFrom(WebKitWebView* view, const fs::path& root) {
    // The view keeps its own copy of the path. Setting it again frees the earlier copy, and the
    // copy is freed with the view.
    g_object_set_data_full(G_OBJECT(view), rootKey, new fs::path(root),
                           [](gpointer data) { delete static_cast<fs::path*>(data); });
}

} // namespace QuorlaTest::WidgetScheme

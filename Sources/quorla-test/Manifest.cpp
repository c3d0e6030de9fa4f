/*
 * Decodes widget.json into a Manifest and encodes a Manifest back to compact JSON. Decoding parses
 * the whole text with nlohmann::json, then walks the expected keys through small helpers. Each
 * helper finds a member, checks its JSON type and throws ManifestError naming the dotted key path
 * of the first problem. A syntax error is first rewritten into a readable message. Encoding writes
 * the fields in a fixed order and writes whole numbers as integers.
 */
#include "Manifest.h"

#include <VisibleText.h>
#include <glib.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>

namespace QuorlaTest {

namespace {

using nlohmann::json;

// Integer, unsigned and float values all read as "a number", so messages name JSON types rather
// than the library's kinds.
std::string describe(const json& value) {
    switch (value.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return "a boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
        return "a number";
    case json::value_t::string:
        return "a string";
    case json::value_t::array:
        return "an array";
    case json::value_t::object:
        return "an object";
    default:
        return "a value of another kind";
    }
}

[[noreturn]] void failAt(const std::string& path, const std::string& reason) {
    throw ManifestError(path + ": " + reason);
}

// An empty parent means the top level, so join("", "frame") is "frame" and join("frame", "x") is
// "frame.x". decodeHotspots adds array indices as "[i]".
std::string join(const std::string& parent, const char* key) {
    return parent.empty() ? std::string(key) : parent + "." + key;
}

// The value under `key`, or null when the key is missing or null; a
// required key that is missing or null fails.
const json* member(const json& object, const std::string& parent, const char* key, bool required) {
    // A null value is treated like a missing key, so an optional null reads as absent. The failure
    // text still tells the two cases apart.
    auto it = object.find(key);
    if (it != object.end() && !it->is_null())
        return &*it;
    if (required)
        failAt(join(parent, key),
               it == object.end() ? "required key is missing" : "required key is null");
    return nullptr;
}

double asNumber(const json& value, const std::string& path) {
    if (!value.is_number())
        failAt(path, "expected a number, found " + describe(value));
    // Integers and floats alike are read as double.
    return value.get<double>();
}

std::string asString(const json& value, const std::string& path) {
    if (!value.is_string())
        failAt(path, "expected a string, found " + describe(value));
    return value.get<std::string>();
}

void requireObject(const json& value, const std::string& path) {
    if (!value.is_object())
        failAt(path, "expected an object, found " + describe(value));
}

double requiredNumber(const json& object, const std::string& parent, const char* key) {
    // member never returns null for a required key, because it throws instead, so its result can
    // be dereferenced.
    return asNumber(*member(object, parent, key, true), join(parent, key));
}

std::string requiredString(const json& object, const std::string& parent, const char* key) {
    return asString(*member(object, parent, key, true), join(parent, key));
}

std::optional<double> optionalNumber(const json& object, const std::string& parent,
                                     const char* key) {
    if (const json* value = member(object, parent, key, false))
        return asNumber(*value, join(parent, key));
    return std::nullopt;
}

std::optional<std::string> optionalString(const json& object, const std::string& parent,
                                          const char* key) {
    if (const json* value = member(object, parent, key, false))
        return asString(*value, join(parent, key));
    return std::nullopt;
}

Frame decodeFrame(const json& value, const std::string& path) {
    requireObject(value, path);
    Frame frame;
    // The keys are read in this order, so an error names the first of x, y, width and height that
    // is wrong.
    frame.x = requiredNumber(value, path, "x");
    frame.y = requiredNumber(value, path, "y");
    frame.width = requiredNumber(value, path, "width");
    frame.height = requiredNumber(value, path, "height");
    return frame;
}

Hotspot decodeHotspot(const json& value, const std::string& path) {
    requireObject(value, path);
    Hotspot hotspot;
    hotspot.id = requiredString(value, path, "id");
    hotspot.x = requiredNumber(value, path, "x");
    hotspot.y = requiredNumber(value, path, "y");
    hotspot.width = requiredNumber(value, path, "width");
    hotspot.height = requiredNumber(value, path, "height");
    hotspot.action = requiredString(value, path, "action");
    hotspot.url = optionalString(value, path, "url");
    return hotspot;
}

std::vector<Hotspot> decodeHotspots(const json& value, const std::string& path) {
    if (!value.is_array())
        failAt(path, "expected an array, found " + describe(value));
    std::vector<Hotspot> hotspots;
    for (size_t i = 0; i < value.size(); ++i)
        hotspots.push_back(decodeHotspot(value[i], path + "[" + std::to_string(i) + "]"));
    return hotspots;
}

// The library's message without its "[json.exception...] " tag, so that
// a syntax error reads "line 2, column 5: syntax error while parsing ...".
std::string syntaxMessage(const json::exception& error) {
    // The "[json.exception.<kind>] " tag is stripped only when the text begins with it, and then
    // the words "parse error at", which leaves the place first.
    std::string text = error.what();
    if (auto tag = text.find("] "); text.starts_with("[json.exception.") && tag != text.npos)
        text.erase(0, tag + 2);
    const std::string lead = "parse error at ";
    if (text.starts_with(lead))
        text.erase(0, lead.size());
    // The excerpt of the text it quotes may hold bytes that are not UTF-8,
    // and control characters the library leaves as they are (DEL, C1).
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    text = QuorlaText::visibleText(valid);
    g_free(valid);
    return "not valid JSON: " + text;
}

json encodeNumber(double value) {
    // Whole numbers are written without a fraction, as they were most
    // likely given.
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9.0e15)
        return static_cast<std::int64_t>(value);
    return value;
}

} // namespace

Manifest decodeManifest(std::string_view bytes) {
    json root;
    try {
        // Parsed with no callback, exceptions on and comments not allowed. Any syntax error
        // becomes a ManifestError carrying syntaxMessage.
        root = json::parse(bytes.begin(), bytes.end(), nullptr, true, false);
    } catch (const json::exception& error) {
        throw ManifestError(syntaxMessage(error));
    }
    // A top level that is not an object fails before any key is read, for example "top level:
    // expected an object, found an array".
    if (!root.is_object())
        throw ManifestError("top level: expected an object, found " + describe(root));

    Manifest manifest;
    // Keys are read in this order, so when several are wrong the error names the first: type, then
    // title, frame and so on. Only type and frame are required.
    manifest.type = requiredString(root, "", "type");
    manifest.title = optionalString(root, "", "title");
    manifest.frame = decodeFrame(*member(root, "", "frame", true), "frame");
    manifest.refresh = optionalNumber(root, "", "refresh");
    manifest.command = optionalString(root, "", "command");
    manifest.interaction = optionalString(root, "", "interaction");
    // hotspots stays absent when the key is missing or null, which encodeManifest keeps apart from
    // an empty list.
    if (const json* hotspots = member(root, "", "hotspots", false))
        manifest.hotspots = decodeHotspots(*hotspots, "hotspots");
    return manifest;
}

std::string encodeManifest(const Manifest& manifest) {
    using ordered = nlohmann::ordered_json;
    // Ordered objects keep keys in insertion order, so frames and hotspots come out in declaration
    // order rather than sorted.
    auto frame = [](const Frame& f) {
        ordered out = ordered::object();
        out["x"] = encodeNumber(f.x);
        out["y"] = encodeNumber(f.y);
        out["width"] = encodeNumber(f.width);
        out["height"] = encodeNumber(f.height);
        return out;
    };
    auto hotspot = [](const Hotspot& h) {
        ordered out = ordered::object();
        out["id"] = h.id;
        out["x"] = encodeNumber(h.x);
        out["y"] = encodeNumber(h.y);
        out["width"] = encodeNumber(h.width);
        out["height"] = encodeNumber(h.height);
        out["action"] = h.action;
        if (h.url)
            out["url"] = *h.url;
        return out;
    };

    ordered out = ordered::object();
    out["type"] = manifest.type;
    if (manifest.title)
        out["title"] = *manifest.title;
    out["frame"] = frame(manifest.frame);
    if (manifest.refresh)
        out["refresh"] = encodeNumber(*manifest.refresh);
    if (manifest.command)
        out["command"] = *manifest.command;
    if (manifest.interaction)
        out["interaction"] = *manifest.interaction;
    if (manifest.hotspots) {
        ordered list = ordered::array();
        for (const Hotspot& h : *manifest.hotspots)
            list.push_back(hotspot(h));
        out["hotspots"] = list;
    }
    // The output is compact, with no indentation. Invalid UTF-8 in strings is replaced by U+FFFD
    // instead of making dump throw.
    return out.dump(-1, ' ', false, ordered::error_handler_t::replace);
}

} // namespace QuorlaTest

// The model of a widget's manifest, widget.json: what kind of widget it is,
// its frame, where its data comes from and how it takes clicks.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace QuorlaTest {

struct Frame {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

struct Hotspot {
    std::string id;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    std::string action;
    std::optional<std::string> url;
};

struct Manifest {
    std::string type;
    std::optional<std::string> title;
    Frame frame;
    std::optional<double> refresh;
    std::optional<std::string> command;
    std::optional<std::string> interaction;
    std::optional<std::vector<Hotspot>> hotspots;
};

// Why a manifest could not be decoded. what() names the first problem met:
// the key path and the reason ("frame.x: required key is missing",
// "hotspots[1].width: expected a number, found a string"), or for text that
// is not JSON, where it stops ("line 3, column 7: ...").
class ManifestError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Decodes the bytes of widget.json: strict JSON holding one object. Keys
// are matched exactly and unknown keys are ignored; a required key that is
// missing or null, or a value of the wrong JSON type, fails; an optional key
// that is null counts as absent. Values are not range-checked here.
// Throws ManifestError.
Manifest decodeManifest(std::string_view bytes);

// The manifest as compact JSON under the same keys, in declaration order;
// absent optional fields are left out.
std::string encodeManifest(const Manifest& manifest);

} // namespace QuorlaTest

// Decoding an advert as its bytes arrive: the JSON is checked whole, but only
// the three members an advert needs are kept, so a header holds no more
// memory than its id, title and type, and bytes that are not JSON end the
// reading at once.
#include "Envelope.h"

#include <nlohmann/json.hpp>

#include <array>
#include <iterator>

namespace QuorlaWidgetPackage {

namespace {

using json = nlohmann::json;

// The bytes of a ByteSource, a buffer at a time, as the parser's input.
class SourceReader {
  public:
    explicit SourceReader(const ByteSource& source) : source_(source) { fill(); }
    bool atEnd() const { return at_ == got_; }
    const char& current() const { return buffer_[at_]; }
    void advance() {
        if (++at_ == got_)
            fill();
    }

  private:
    void fill() {
        at_ = 0;
        got_ = source_(std::span(reinterpret_cast<std::uint8_t*>(buffer_.data()), buffer_.size()));
    }
    const ByteSource& source_;
    std::array<char, 1 << 16> buffer_;
    std::size_t at_ = 0, got_ = 0;
};

// An input iterator over a SourceReader; the default one is the end.
class SourceIterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    SourceIterator() = default;
    explicit SourceIterator(SourceReader* reader) : reader_(reader) {}
    reference operator*() const { return reader_->current(); }
    SourceIterator& operator++() {
        reader_->advance();
        return *this;
    }
    SourceIterator operator++(int) {
        SourceIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const SourceIterator& other) const { return atEnd() == other.atEnd(); }

  private:
    bool atEnd() const { return reader_ == nullptr || reader_->atEnd(); }
    SourceReader* reader_ = nullptr;
};

// Keeps the last value of each of id, title and type at the top of the
// root object, as a document would hold it; everything else is passed over.
class AdvertHandler {
  public:
    std::optional<Advert> advert() const {
        if (!rootIsObject_ || !fields_[0] || !fields_[1] || !fields_[2])
            return std::nullopt;
        return Advert{*fields_[0], *fields_[1], *fields_[2]};
    }

    bool null() { return value(std::nullopt); }
    bool boolean(bool) { return value(std::nullopt); }
    bool number_integer(json::number_integer_t) { return value(std::nullopt); }
    bool number_unsigned(json::number_unsigned_t) { return value(std::nullopt); }
    bool number_float(json::number_float_t, const json::string_t&) { return value(std::nullopt); }
    bool string(json::string_t& text) { return value(std::move(text)); }
    bool binary(json::binary_t&) { return value(std::nullopt); }
    bool start_object(std::size_t) {
        if (depth_ == 0)
            rootIsObject_ = true;
        else
            value(std::nullopt);
        ++depth_;
        return true;
    }
    bool end_object() { return --depth_, true; }
    bool start_array(std::size_t) {
        value(std::nullopt);
        ++depth_;
        return true;
    }
    bool end_array() { return --depth_, true; }
    bool key(json::string_t& name) {
        if (depth_ == 1) {
            field_ = name == "id" ? 0 : name == "title" ? 1 : name == "type" ? 2 : none;
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

  private:
    static constexpr int none = -1;

    // A value at the root's top level replaces the field its key names.
    bool value(std::optional<std::string> text) {
        if (depth_ == 1 && field_ != none)
            fields_[static_cast<std::size_t>(field_)] = std::move(text);
        return true;
    }

    std::size_t depth_ = 0;
    bool rootIsObject_ = false;
    int field_ = none;
    std::array<std::optional<std::string>, 3> fields_;
};

} // namespace

std::optional<Advert> decodeAdvert(const ByteSource& source) {
    SourceReader reader(source);
    AdvertHandler handler;
    if (!json::sax_parse(SourceIterator(&reader), SourceIterator(), &handler))
        return std::nullopt;
    return handler.advert();
}

std::optional<Advert> decodeAdvert(std::span<const std::uint8_t> bytes) {
    return decodeAdvert([&bytes](std::span<std::uint8_t> into) {
        std::size_t count = std::min(into.size(), bytes.size());
        std::copy_n(bytes.begin(), count, into.begin());
        bytes = bytes.subspan(count);
        return count;
    });
}

} // namespace QuorlaWidgetPackage

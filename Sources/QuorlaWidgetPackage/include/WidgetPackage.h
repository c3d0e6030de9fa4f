// The widget package library: share files (.qwgt) sealed from widget folders
// and unsealed into a widget store.
//
// A share file is a small public header (the widget's id, title and type)
// followed by the widget folder as a gzip-compressed tar archive, encrypted
// and authenticated with ChaCha20-Poly1305 under a key built into the library.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace QuorlaWidgetPackage {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::string_view fileExtension = "qwgt";
inline constexpr std::uint32_t formatVersion = 1;

// Entry names at the top of a widget folder that never travel in a share file.
const std::set<std::string>& excludedNames();

// The public header of a share file, readable without the key.
struct Advert {
    std::string id;
    std::string title;
    std::string type;
    bool operator==(const Advert&) const = default;
};

struct SealResult {
    Bytes data;    // the complete share file
    Advert advert; // the header written into it
};

struct UnsealResult {
    std::filesystem::path installedDir; // the folder that now holds the widget
    std::optional<Advert> advert;       // absent when the header was empty or undecodable
    std::string id;                     // the last component of installedDir
    // With replaceExisting: set when the old widget could not be removed
    // completely, saying where it is left and why; the new one is installed.
    std::optional<std::string> replacedWidgetLeft;
};

// The library's own failures. Each carries a fixed description (what()).
class PackageError : public std::exception {
  public:
    enum class Code {
        notADirectory,
        missingManifest,
        invalidManifest,
        unsupportedVersion,
        archiveFailed,
        extractFailed,
        badMagic,
        truncatedEnvelope,
        decryptFailed,
        encryptFailed,
        emptyArchive,
    };

    static PackageError notADirectory(const std::filesystem::path& folder);
    static PackageError missingManifest(const std::filesystem::path& folder);
    static PackageError invalidManifest(const std::string& reason);
    static PackageError unsupportedVersion(std::uint32_t version);
    static PackageError archiveFailed(const std::string& reason);
    static PackageError extractFailed(const std::string& reason);
    static PackageError badMagic();
    static PackageError truncatedEnvelope();
    static PackageError decryptFailed();
    static PackageError encryptFailed();
    static PackageError emptyArchive();

    Code code() const { return code_; }
    const char* what() const noexcept override { return description_.c_str(); }

  private:
    PackageError(Code code, std::string description)
        : code_(code), description_(std::move(description)) {}
    Code code_;
    std::string description_;
};

// The header of a share file held in memory, without decrypting anything.
// Absent when the header is empty or is not a valid advert. Throws
// PackageError (truncatedEnvelope, badMagic, unsupportedVersion).
std::optional<Advert> peekAdvert(const Bytes& data);

// As above for the share file at `file`, reading only its prefix, its header
// and one byte of payload, so that the file's size does not matter (nor that
// it may be a pipe or a device). Read errors are filesystem_error naming the
// file.
std::optional<Advert> peekAdvert(const std::filesystem::path& file);

// Seals a widget folder into a complete share file. Only reads `dir`; all
// intermediate files live in the temporary directory, which must exist
// (unseal's too), private to the user, and are removed again.
SealResult seal(const std::filesystem::path& dir);

// Installs the widget of a share file as one folder inside `into` (created,
// with the folders above it, only once the widget is unpacked and checked),
// named after `preferredID`, else the header's id, else the
// archive's folder name, made safe for a folder name. An existing folder of
// that name is replaced when `replaceExisting`, else a free name is chosen.
UnsealResult unseal(const Bytes& data, const std::filesystem::path& into,
                    const std::optional<std::string>& preferredID, bool replaceExisting);

// As above, reading the share file from `file` first.
UnsealResult unseal(const std::filesystem::path& file, const std::filesystem::path& into,
                    const std::optional<std::string>& preferredID, bool replaceExisting);

} // namespace QuorlaWidgetPackage

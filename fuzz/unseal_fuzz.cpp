// The whole unseal of arbitrary archive bytes in a valid envelope, sealed
// with the real key, so that the fuzzer reaches tar and the checks after
// extraction. Every input runs in a scratch folder that serves as TMPDIR and
// as the store; afterwards nothing may be left in TMPDIR, nothing may have
// appeared outside the store, and the store holds either nothing new or one
// whole, safe widget folder.
//
// Input layout: one flag byte, then the id text up to the first line feed,
// then the archive. Flags: 1 replace an existing folder, 2 pass the id as
// the preferred id (else it goes into the header), 4 a folder of that id is
// already installed, 8 write no header at all. An archive that does not
// start with the gzip magic is gzip-compressed first, so the fuzzer can
// work on plain tar bytes.
#include "FuzzCheck.h"

#include "Cipher.h"
#include "Envelope.h"
#include "RemoveTree.h"
#include "TextRules.h"
#include "WidgetPackage.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>

namespace fs = std::filesystem;
using namespace QuorlaWidgetPackage;
using QuorlaSystem::removeTree;

namespace {

fs::path base;    // everything this target writes lies below it
fs::path scratch; // base / "a/b/c": escapes by ".." land in base and are seen
fs::path tmp;     // TMPDIR
fs::path store;   // the target of every unseal
std::set<fs::path> cwdAtStart;
bool verbose = false; // UNSEAL_FUZZ_VERBOSE=1 shows what became of each input

std::set<fs::path> treeOf(const fs::path& root, const fs::path& skip = {}) {
    std::set<fs::path> names;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        names.insert(it->path());
        if (it->path() == skip)
            it.disable_recursion_pending();
    }
    return names;
}

std::set<fs::path> listing(const fs::path& dir) {
    std::set<fs::path> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename());
    return names;
}

Bytes gzipped(const std::uint8_t* data, std::size_t size) {
    z_stream stream{};
    FUZZ_CHECK(deflateInit2(&stream, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK,
               "zlib init");
    Bytes out(deflateBound(&stream, size) + 32);
    stream.next_in = const_cast<std::uint8_t*>(data);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    FUZZ_CHECK(deflate(&stream, Z_FINISH) == Z_STREAM_END, "zlib deflate");
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// The mode every installed entry but a link has: the owner may read and
// write (and search a folder), nobody else may write, no set-ID bits.
void checkMode(const struct stat& info) {
    const mode_t owner = S_ISDIR(info.st_mode) ? S_IRWXU : S_IRUSR | S_IWUSR;
    FUZZ_CHECK((info.st_mode & owner) == owner, "installed an entry its owner cannot use");
    FUZZ_CHECK(!(info.st_mode & (S_IWGRP | S_IWOTH)), "installed an entry others may write");
}

// An installed widget may hold no link leading out of it (symbolic or
// hard), no device, FIFO or socket, and no set-user-ID or set-group-ID
// file; every entry has a safe mode.
void checkInstalled(const fs::path& folder) {
    struct stat top {};
    FUZZ_CHECK(lstat(folder.c_str(), &top) == 0, "installed folder vanished");
    checkMode(top);
    const fs::path real = fs::canonical(folder);
    // Names of each file with several of them: all must lie in the widget.
    std::map<std::pair<dev_t, ino_t>, std::pair<nlink_t, nlink_t>> linked; // st_nlink, seen
    for (auto it = fs::recursive_directory_iterator(folder);
         it != fs::recursive_directory_iterator(); ++it) {
        struct stat info {};
        FUZZ_CHECK(lstat(it->path().c_str(), &info) == 0, "installed entry vanished");
        FUZZ_CHECK(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode) || S_ISLNK(info.st_mode),
                   "installed a device, FIFO or socket");
        FUZZ_CHECK(!(info.st_mode & (S_ISUID | S_ISGID)), "installed a set-ID file");
        if (!S_ISLNK(info.st_mode))
            checkMode(info);
        if (S_ISREG(info.st_mode) && info.st_nlink > 1)
            ++linked.try_emplace({info.st_dev, info.st_ino}, info.st_nlink, 0).first->second.second;
        if (S_ISLNK(info.st_mode)) {
            fs::path target = fs::read_symlink(it->path());
            FUZZ_CHECK(target.is_relative(), "installed an absolute symbolic link");
            fs::path resolved = fs::weakly_canonical(it->path().parent_path() / target);
            auto [end, _] =
                std::mismatch(real.begin(), real.end(), resolved.begin(), resolved.end());
            FUZZ_CHECK(end == real.end(), "installed a symbolic link leading out of the widget");
        }
    }
    for (const auto& [inode, names] : linked)
        FUZZ_CHECK(names.first == names.second,
                   "installed a hard link to a file outside the widget");
}

// Installed trees may be deeper than the standard library's removal goes.
void emptyStore() {
    for (const auto& entry : fs::directory_iterator(store))
        removeTree(entry.path());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string pattern = (fs::temp_directory_path() / "quorla-unseal-fuzz-XXXXXX").string();
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr, "cannot make the scratch folder");
    base = pattern;
    scratch = base / "a" / "b" / "c";
    tmp = scratch / "tmp";
    store = scratch / "store";
    fs::create_directories(tmp);
    fs::create_directories(store);
    setenv("TMPDIR", tmp.c_str(), 1);
    cwdAtStart = listing(fs::current_path());
    verbose = std::getenv("UNSEAL_FUZZ_VERBOSE") != nullptr;
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(base, ec);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::uint8_t flags = data[0];
    const bool replace = flags & 1, preferred = flags & 2, existing = flags & 4,
               noHeader = flags & 8;
    const std::uint8_t* rest = data + 1;
    const std::uint8_t* end = data + size;
    const std::uint8_t* lineEnd = std::find(rest, end, '\n');
    if (lineEnd - rest > 64)
        return 0;
    const std::string id(rest, lineEnd);
    const std::uint8_t* archiveStart = lineEnd == end ? end : lineEnd + 1;
    const std::size_t archiveSize = static_cast<std::size_t>(end - archiveStart);
    const bool compressed = archiveSize >= 2 && archiveStart[0] == 0x1f && archiveStart[1] == 0x8b;
    const Bytes archive =
        compressed ? Bytes(archiveStart, end) : gzipped(archiveStart, archiveSize);

    const std::string wanted = sanitizeID(id);
    if (existing) {
        fs::create_directories(store / wanted);
        std::ofstream(store / wanted / "marker") << "old";
    }
    const std::set<fs::path> before = listing(store);

    Bytes file = noHeader ? Bytes{'Q', 'W', 'G', 'T', 0, 0, 0, 1, 0, 0, 0, 0}
                          : envelopeHead({preferred ? "header" : id, "Title", "web"});
    appendSealedPayload(file, archive);

    std::optional<UnsealResult> result;
    try {
        result = unseal(file, store, preferred ? std::optional(id) : std::nullopt, replace);
    } catch (const PackageError& error) {
        if (verbose)
            std::cerr << "unseal_fuzz: refused: " << error.what() << "\n";
        FUZZ_CHECK(error.code() == PackageError::Code::extractFailed ||
                       error.code() == PackageError::Code::emptyArchive,
                   "unexpected package error");
    } catch (const fs::filesystem_error& error) {
        // A platform error is a clean failure too; show it, as it may hint
        // at a case the library should catch earlier.
        std::cerr << "unseal_fuzz: platform error: " << error.what() << "\n";
    }

    FUZZ_CHECK(fs::is_empty(tmp), "something was left in the temporary directory");
    const std::set<fs::path> tree = treeOf(base, store);
    const std::set<fs::path> expectedTree{base / "a", base / "a/b", scratch, tmp, store};
    for (const fs::path& path : tree)
        if (!expectedTree.contains(path))
            std::cerr << "unseal_fuzz: outside the store: " << path << "\n";
    FUZZ_CHECK(tree == expectedTree, "something appeared outside the store");
    FUZZ_CHECK(listing(fs::current_path()) == cwdAtStart,
               "something appeared in the working directory");

    std::set<fs::path> after = listing(store);
    if (result && verbose)
        std::cerr << "unseal_fuzz: installed " << result->id << "\n";
    if (result) {
        FUZZ_CHECK(result->installedDir == store / result->id, "installed elsewhere");
        FUZZ_CHECK(fs::path(result->id).filename() == result->id && result->id != "." &&
                       result->id != ".." && !result->id.empty(),
                   "id is not one folder name");
        FUZZ_CHECK(fs::is_directory(fs::symlink_status(result->installedDir)),
                   "installed widget is not a folder");
        checkInstalled(result->installedDir);
        std::set<fs::path> expected = before;
        expected.insert(result->id);
        FUZZ_CHECK(after == expected, "the store changed beyond the installed folder");
    } else {
        FUZZ_CHECK(after == before, "a failed unseal changed the store");
    }
    if (existing && !(result && replace && result->id == wanted))
        FUZZ_CHECK(fs::exists(store / wanted / "marker"), "the existing widget was damaged");

    emptyStore();
    return 0;
}

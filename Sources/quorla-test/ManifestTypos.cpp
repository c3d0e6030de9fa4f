#include "ManifestTypos.h"

#include <VisibleText.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>

namespace QuorlaTest {

namespace {

// The members of the format: those the checker reads, and the two the
// host and the sealing tool keep in it.
constexpr std::array<std::string_view, 9> knownMembers{"type",     "title",   "frame",
                                                       "refresh",  "command", "interaction",
                                                       "hotspots", "screen",  "onQuorla"};

// Names longer than this are no misspelling of a member; comparing them
// would only cost time.
constexpr std::size_t longestCompared = 40;

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Edits (insertion, deletion, substitution, transposition of neighbours)
// that turn `a` into `b`.
std::size_t editDistance(const std::string& a, const std::string& b) {
    const std::size_t n = a.size(), m = b.size();
    std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
    for (std::size_t i = 0; i <= n; ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= m; ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[n][m];
}

} // namespace

std::optional<std::string> nearestMemberName(std::string_view name) {
    if (name.empty() || name.size() > longestCompared)
        return std::nullopt;
    const std::string wanted = lowered(name);
    // Short names allow one edit, longer ones two.
    const std::size_t allowed = wanted.size() <= 4 ? 1 : 2;
    std::optional<std::string> best;
    std::size_t bestDistance = allowed + 1;
    for (std::string_view member : knownMembers) {
        std::size_t distance = editDistance(wanted, lowered(member));
        if (distance < bestDistance) {
            bestDistance = distance;
            best = std::string(member);
        }
    }
    return best;
}

std::vector<std::string> unknownMemberWarnings(std::string_view bytes) {
    auto root = nlohmann::ordered_json::parse(bytes.begin(), bytes.end(), nullptr, false, false);
    std::vector<std::string> warnings;
    if (!root.is_object())
        return warnings;
    for (const auto& [key, value] : root.items()) {
        if (std::find(knownMembers.begin(), knownMembers.end(), key) != knownMembers.end())
            continue;
        std::string line =
            "warning: widget.json has an unknown member \"" + QuorlaText::visibleText(key) + "\"";
        if (auto near = nearestMemberName(key))
            line += " — did you mean \"" + *near + "\"?";
        warnings.push_back(std::move(line));
    }
    return warnings;
}

} // namespace QuorlaTest

// tar run with its archive on a pipe that the caller feeds or drains, while
// what tar says on standard error is kept within a bound.
#pragma once

#include "ChildProcess.h"
#include "GLibPtr.h"
#include "Temporaries.h"
#include "WidgetPackage.h"

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace QuorlaWidgetPackage {

// The start of a text that may be long: at most `limit` bytes kept, cut
// where a UTF-8 character begins, and a count of what was left out.
class BoundedText {
  public:
    explicit BoundedText(std::size_t limit) : limit_(limit) {}
    void add(std::span<const char> piece);
    std::uint64_t total() const { return total_; }
    // The kept text, with a note of the bytes left out when there were any.
    // Empty when the kept part is not UTF-8.
    std::string text() const;

  private:
    std::size_t limit_;
    std::string kept_;
    std::uint64_t total_ = 0;
};

class TarProcess {
  public:
    enum class Archive { onInput, onOutput };
    // Starts tar; the archive goes to its standard input or comes from its
    // standard output. Throws std::system_error when tar cannot start.
    TarProcess(const std::vector<std::string>& argv, Archive archive);
    ~TarProcess(); // stops tar and waits for it when it still runs
    TarProcess(const TarProcess&) = delete;
    TarProcess& operator=(const TarProcess&) = delete;

    // Archive::onInput: hands `data` to tar; false when tar reads no more.
    bool write(std::span<const std::uint8_t> data);
    // Archive::onOutput: appends to `out` all tar writes, to its end.
    void readAll(Bytes& out);
    // Ends the input, collects what tar still says and waits for its end.
    // Returns the exit status, or the number of the signal that ended it.
    int finish();
    // Kills tar at once and waits for it.
    void stop();
    // What tar said: its complaint (at most 4 KB of it), else "tar exit N".
    std::string failureText(int status) const;

  private:
    void readComplaint();
    int wait();

    QuorlaGLib::GObjectPtr<GSubprocess> child_;
    std::unique_ptr<ChildGuard> guard_;
    int archiveFd_ = -1;
    int complaintFd_ = -1;
    bool waited_ = false;
    BoundedText complaint_{4096};
};

} // namespace QuorlaWidgetPackage

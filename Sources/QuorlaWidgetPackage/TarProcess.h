// tar run with its archive on a pipe that the caller feeds or drains, while
// what tar says on standard error is kept within a bound.
#pragma once

#include "BoundedText.h"
#include "ChildProcess.h"
#include "GLibPtr.h"
#include "Temporaries.h"
#include "WidgetPackage.h"

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace QuorlaWidgetPackage {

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
    // Waits until the archive's pipe has one of `events` (or an error or
    // hang-up), reading what tar says meanwhile; returns what it has.
    short waitForArchive(short events);
    int wait();

    QuorlaGLib::GObjectPtr<GSubprocess> child_;
    std::unique_ptr<QuorlaSystem::ChildGuard> guard_;
    int archiveFd_ = -1;
    int complaintFd_ = -1;
    bool waited_ = false;
    BoundedText complaint_{4096};
};

} // namespace QuorlaWidgetPackage

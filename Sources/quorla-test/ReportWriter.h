// The one writer of the checker's report on standard output. Lines go out
// as they come (the report is read live); text from outside the checker is
// escaped by whoever builds a line, with QuorlaText::visibleText.
#pragma once

#include <string_view>

namespace QuorlaTest {

class ReportWriter {
  public:
    // Writes `line` and a line feed, and flushes.
    void line(std::string_view text);

    // Writes the verdict line and returns the exit status: 0 for a pass,
    // 1 for a fail, and 1 with a message on standard error when any part
    // of the report could not be written (a full disk, a closed pipe).
    int finish(bool pass);

  private:
    int firstError_ = 0;
};

} // namespace QuorlaTest

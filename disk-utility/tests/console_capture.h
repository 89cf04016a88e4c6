// Collects what the code under test prints to the console, in process.
#pragma once

#include <string>

#include "platform/output.h"

namespace tembrak_test {

class ConsoleCapture {
  public:
    ConsoleCapture() {
        old_ = plat::SetConsoleSink([this](std::string_view s) { text_.append(s); });
    }
    ~ConsoleCapture() { plat::SetConsoleSink(old_); }
    const std::string& text() {
        plat::FlushOutput();
        return text_;
    }

  private:
    plat::OutputSink old_;
    std::string text_;
};

}  // namespace tembrak_test

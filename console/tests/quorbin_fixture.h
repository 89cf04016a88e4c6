// Runs the Quorbin binary against a fresh device and gives back what it printed.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/test_support.h"

namespace quorbin_test {

// The main menu as it is drawn with nothing disabled, and its prompt.
inline std::string MainMenu(bool mipioDisabled = false) {
    return std::string("\nInteractive Menu:\n 1 - Memory operations\n 2 - Scanner operations -  "
                       "disabled!\n 3 - Mipio operations ") +
           (mipioDisabled ? "-  disabled!" : "") +
           "\n 4 - Hookif operations -  disabled!\n 5 - Asicif operations \n 6 - Cpbsys menu -  "
           "disabled!\n 7 - Misc  menu\n 8 - network related tests\n 9 - thread related tests\n10 "
           "- i2c menu\n99 - exit\n";
}
inline const char* const kChoice = "\nEnter choice -> \n";
inline const char* const kBanner = "Quorbin v2013.1029\n";
inline const char* const kUsage =
    "usage: Quorbin [options]\n valid options\n -cchan    : Use mipio channel chan\n -b        : "
    "Use mipiob (formatter) instead of mipio\n -e        : Use mipioc (engine) insead of mipio\n "
    "-a        : Use mipiod (auxilliary CPB) insead of mipio\n -n        : Use mipioe "
    "(yarpek/accelerator) insead of mipio\n -msize    : Use size MB of memory for mipio menu\n";

// Whether the output holds the text, and how many times.
inline bool Has(const std::string& out, const std::string& text) {
    return out.find(text) != std::string::npos;
}
inline size_t Count(const std::string& out, const std::string& text) {
    size_t n = 0;
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
    return n;
}

class QuorbinTest : public ::testing::Test {
protected:
    plat::testing::RunResult Quorbin(const std::vector<std::string>& args,
                                     const std::string& input = "", int timeout = 120) {
        return plat::testing::RunTool("Quorbin", args, input, timeout);
    }
    // A run with an input script.
    plat::testing::RunResult Script(const std::string& script,
                                    std::vector<std::string> more = {}) {
        more.push_back("-i" + script);
        return Quorbin(more);
    }
    plat::testing::TempDeviceRoot root_;
};

}  // namespace quorbin_test

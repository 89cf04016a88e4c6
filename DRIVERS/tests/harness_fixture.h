// End-to-end runs of a harness program against a fresh device, with the
// device's waits shortened.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/test_support.h"

namespace harness_test {

class HarnessRun : public ::testing::Test {
  protected:
    explicit HarnessRun(std::string program) : program_(std::move(program)) {}

    // Runs the program with a profile (time_scale 0.01 added); exits as given.
    plat::testing::RunResult Run(const std::vector<std::string>& args,
                                 const std::string& profile = "", int timeout = 60) {
        root_.WriteProfile("time_scale = 0.01\n" + profile);
        return plat::testing::RunTool(program_, args, "", timeout);
    }

    static bool Has(const std::string& out, const std::string& text) {
        return out.find(text) != std::string::npos;
    }

    std::string program_;
    plat::testing::TempDeviceRoot root_;
};

}  // namespace harness_test

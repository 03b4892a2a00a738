#pragma once
// The pelmor program run as a child process for the tests.

#include <stdlib.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

namespace testing_program {

using testing_rig::kBudgetMs;

// The program reads no settings of the user's who runs the tests, and leaves none behind: its
// settings folder is one of its own, removed with it. A test that wants a settings file sets
// XDG_CONFIG_HOME (or --config) itself.
class Program : private testing_rig::TempDir, public testing_rig::Process {
 public:
  explicit Program(std::vector<std::string> args, const std::function<void()>& inChild = {})
      : Process(PELMOR_BINARY, std::move(args), [inChild, config = Path().string()] {
          ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
          if (inChild) inChild();
        }) {}
};

}  // namespace testing_program

#pragma once
// The pelmor program run as a child process for the tests.

#include <stdlib.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/Process.h"

namespace testing_program {

using testing_rig::kBudgetMs;

// The program reads no settings of the user's who runs the tests: a test that wants a
// settings file sets XDG_CONFIG_HOME (or --config) itself.
class Program : public testing_rig::Process {
 public:
  explicit Program(std::vector<std::string> args, const std::function<void()>& inChild = {})
      : Process(PELMOR_BINARY, std::move(args), [inChild] {
          ::setenv("XDG_CONFIG_HOME", "/nonexistent/pelmor-test-settings", 1);
          if (inChild) inChild();
        }) {}
};

}  // namespace testing_program

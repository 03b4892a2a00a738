#pragma once
// The pelmor program run as a child process for the tests.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/Process.h"

namespace testing_program {

using testing_rig::kBudgetMs;

class Program : public testing_rig::Process {
 public:
  explicit Program(std::vector<std::string> args, const std::function<void()>& inChild = {})
      : Process(PELMOR_BINARY, std::move(args), inChild) {}
};

}  // namespace testing_program

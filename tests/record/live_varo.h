#pragma once
// A running `varo` whose output the test reads as it comes, standard error
// merged in. Environment entries: "NAME=value" sets, a bare "NAME" removes.
#include <string>
#include <vector>

#include "child_process.h"

namespace varo::test {

class LiveVaro : public ChildProcess {
 public:
  explicit LiveVaro(const std::vector<std::string>& args, const std::vector<std::string>& env = {})
      : ChildProcess(VaroCommand(args), Options{env, true}) {}
};

}  // namespace varo::test

#pragma once
// Sets the process's locale for one test and puts the old one back.
#include <clocale>
#include <string>

namespace varo::test {

class LocaleScope {
 public:
  explicit LocaleScope(const char* name) : old_(std::setlocale(LC_ALL, nullptr)) {
    applied_ = std::setlocale(LC_ALL, name) != nullptr;
  }
  ~LocaleScope() { std::setlocale(LC_ALL, old_.c_str()); }
  LocaleScope(const LocaleScope&) = delete;
  LocaleScope& operator=(const LocaleScope&) = delete;
  bool Applied() const { return applied_; }

 private:
  std::string old_;
  bool applied_ = false;
};

}  // namespace varo::test

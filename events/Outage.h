#pragma once
// A failure of a file or an output that lasts (a full disk, a folder where a file should be,
// a consumer that stopped reading) is said once when it begins and once when it ends, not
// on every write it spoils.

#include <functional>
#include <string>

namespace events {

using Report = std::function<void(const std::string& line)>;

class Outage {
 public:
  explicit Outage(Report report = {}) : report_(std::move(report)) {}
  // Says what, unless the same failure is already going on.
  void Begin(const std::string& what) {
    if (what == current_) return;
    current_ = what;
    if (report_) report_(what);
  }
  // Says healed when a failure was going on.
  void End(const std::string& healed) {
    if (current_.empty()) return;
    current_.clear();
    if (report_) report_(healed);
  }
  const std::string& Current() const { return current_; }

 private:
  Report report_;
  std::string current_;
};

}  // namespace events

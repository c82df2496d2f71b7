// varotable::ProblemList collects the problem lines of a check up to a
// limit and counts the rest; when it is destroyed a last line says how many
// more there were ("... and N more problems"). Not thread-safe; lines is not
// owned and must outlive the list.
#ifndef TOOLS_PROBLEM_LIST_H_
#define TOOLS_PROBLEM_LIST_H_

#include <string>
#include <vector>

#include "base/basictypes.h"
#include "base/string_util.h"

namespace varotable {

class ProblemList {
 public:
  ProblemList(std::vector<std::string>* lines, size_t limit)
      : lines_(lines), limit_(limit), dropped_(0) {}
  ~ProblemList() {
    if (dropped_ > 0) {
      lines_->push_back(StringPrintf("... and %lld more problems",
                                     static_cast<long long>(dropped_)));
    }
  }
  void Add(const std::string& line) {
    if (lines_->size() < limit_) {
      lines_->push_back(line);
    } else {
      ++dropped_;
    }
  }

 private:
  std::vector<std::string>* lines_;
  size_t limit_;
  int64 dropped_;

  DISALLOW_COPY_AND_ASSIGN(ProblemList);
};

}  // namespace varotable

#endif  // TOOLS_PROBLEM_LIST_H_

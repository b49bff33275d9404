#pragma once
// The answers the file dialogs give, queued ahead by a test.

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace pluvara::serve {

class DialogQueue {
 public:
  void push(const std::vector<std::string>& answers) {
    std::lock_guard lock(mu_);
    answers_.insert(answers_.end(), answers.begin(), answers.end());
  }

  // The next answer; the empty text (a cancelled dialog) when none is queued.
  std::string pop() {
    std::lock_guard lock(mu_);
    if (answers_.empty()) return {};
    std::string next = std::move(answers_.front());
    answers_.pop_front();
    return next;
  }

 private:
  std::mutex mu_;
  std::deque<std::string> answers_;
};

}  // namespace pluvara::serve

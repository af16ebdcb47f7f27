// backoff.h - the wait before a sink tries its far end again: doubling from
// `first` after each failure up to `longest`, back to `first` after a
// success, so that a broker or server that is down is not hammered and one
// that comes back is found again within `longest`.
#ifndef KVRSIG_SERVE_BACKOFF_H
#define KVRSIG_SERVE_BACKOFF_H

#include <algorithm>
#include <chrono>

namespace kvrsig_serve {

class Backoff {
 public:
  using Duration = std::chrono::milliseconds;
  Backoff(Duration first, Duration longest) : first_(first), longest_(longest), next_(first) {}
  // The wait after one more failure.
  Duration Failed() {
    Duration wait = next_;
    next_ = std::min(longest_, next_ * 2);
    return wait;
  }
  void Succeeded() { next_ = first_; }

 private:
  Duration first_, longest_, next_;
};

}  // namespace kvrsig_serve

#endif  // KVRSIG_SERVE_BACKOFF_H

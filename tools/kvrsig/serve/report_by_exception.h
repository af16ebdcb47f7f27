// report_by_exception.h - whether a point's new reading is published: on
// every read without a deadband; with one, when the value has moved more
// than the deadband from the last value published; whatever the deadband,
// when the quality word changes and when max_silence has passed since the
// point was last published. A read that failed (no value) is published once
// per change of its quality word and at max_silence, so that a dead device's
// points go out bad, never stale-good, without flooding a sink.
#ifndef KVRSIG_SERVE_REPORT_BY_EXCEPTION_H
#define KVRSIG_SERVE_REPORT_BY_EXCEPTION_H

#include <cmath>
#include <cstdint>
#include <optional>

namespace kvrsig_serve {

class ExceptionFilter {
 public:
  // `value` is empty when the read failed; `nowNs` is a steady clock.
  // Returns whether to publish, and if so takes the reading as the last
  // one published.
  bool Publish(const std::optional<double>& deadband, double maxSilenceSeconds, uint16_t quality,
               const std::optional<double>& value, int64_t nowNs) {
    if (!Due(deadband, maxSilenceSeconds, quality, value, nowNs)) return false;
    published_ = true;
    quality_ = quality;
    value_ = value;
    publishedNs_ = nowNs;
    return true;
  }

 private:
  bool Due(const std::optional<double>& deadband, double maxSilenceSeconds, uint16_t quality,
           const std::optional<double>& value, int64_t nowNs) const {
    if (!published_ || quality != quality_) return true;
    if (static_cast<double>(nowNs - publishedNs_) >= maxSilenceSeconds * 1e9) return true;
    if (!value) return false;                  // still failing, as already published
    if (!deadband) return true;                // every read
    if (!value_) return true;                  // the first value after a failure
    const double now = *value, last = *value_;
    if (std::isnan(now) || std::isnan(last)) return std::isnan(now) != std::isnan(last);
    if (std::isinf(now) || std::isinf(last)) return now != last;
    return std::fabs(now - last) > *deadband;
  }

  bool published_ = false;
  uint16_t quality_ = 0;
  std::optional<double> value_;
  int64_t publishedNs_ = 0;
};

}  // namespace kvrsig_serve

#endif  // KVRSIG_SERVE_REPORT_BY_EXCEPTION_H

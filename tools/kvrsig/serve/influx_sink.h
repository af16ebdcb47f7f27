// influx_sink.h - the InfluxDB 1.x output of kvrsig serve (libcurl).
//
// Accept writes the scan's lines into the sink's queue; the sink's thread
// posts the oldest queued lines, up to `batchLines` at a time, to the
// configured /write URL and removes them only when InfluxDB answers 204 No
// Content (all written). Any other answer keeps them queued, is said on
// stderr and in Health, and is tried again after a backoff: a database that
// does not exist yet, or a field type conflict, holds the queue until it is
// fixed rather than losing the readings. At least once: a batch that was
// written but whose answer was lost is written again, and InfluxDB keeps
// one point per series and timestamp, so the repeat overwrites itself.
#ifndef KVRSIG_SERVE_INFLUX_SINK_H
#define KVRSIG_SERVE_INFLUX_SINK_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "backoff.h"
#include "record_queue.h"
#include "sink.h"

namespace kvrsig_serve {

struct InfluxSinkConfig {
  std::string url = "http://127.0.0.1:8086/write?db=plant";
  std::string measurement = "kvrsig";
  std::string caFile;  // for https: the server's certificate is verified against it (else the system's CAs)
  std::string queuePath;
  uint64_t queueMaxRecords = RecordQueue::kDefaultMaxRecords;
  std::size_t batchLines = 5000;
  std::chrono::milliseconds requestTimeout{10'000};
  std::chrono::milliseconds retryFirst{500};
  std::chrono::milliseconds retryLongest{30'000};
};

// The config's own mistakes (no server contacted); nullopt when sound.
std::optional<std::string> InfluxConfigProblem(const InfluxSinkConfig& config);

class InfluxSink final : public Sink {
 public:
  // Opens the queue (QueueError) and checks the config
  // (std::invalid_argument with InfluxConfigProblem's text).
  explicit InfluxSink(InfluxSinkConfig config);
  ~InfluxSink() override;

  std::string_view Name() const override { return "influx"; }
  void Start() override;
  // Throws std::invalid_argument, inserting nothing, when a device, point or
  // unit name cannot be a tag (LineProtocolNameProblem).
  // Throws QueueError when the queue's disk fails (full, read-only): the
  // scan is then not queued, and the caller must say so.
  void Accept(std::span<const Sample> samples) override;
  void Stop(std::chrono::steady_clock::time_point deadline) override;
  SinkHealth Health() const override;

 private:
  using Clock = std::chrono::steady_clock;
  void Run();
  // One POST of the oldest queued lines; false when it did not get a 204.
  bool PostBatch(void* curl, Clock::time_point deadline, bool stopping);
  void SetError(std::string error);

  InfluxSinkConfig config_;
  RecordQueue queue_;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  // Something may be queued that the thread has not tried yet: at start,
  // what an earlier run left.
  bool pending_ = true;
  bool stopping_ = false;
  Clock::time_point stopDeadline_{};
  std::string lastError_;
  std::atomic<uint64_t> accepted_{0};
  std::atomic<uint64_t> delivered_{0};
  std::atomic<bool> reachable_{false};

  Backoff backoff_;
  std::string reportedError_;
};

}  // namespace kvrsig_serve

#endif  // KVRSIG_SERVE_INFLUX_SINK_H

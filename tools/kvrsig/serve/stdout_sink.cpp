// stdout_sink.cpp - the stdout sink: poll's NDJSON records with "device"
// added, one line a published sample, written as each scan is handed over.
#include <cstdio>
#include <mutex>

#include "output.h"
#include "sinks.h"

namespace kvrsig_serve {
namespace {

class StdoutSink : public Sink {
 public:
  std::string_view Name() const override { return "stdout"; }
  void Start() override {}
  void Accept(std::span<const Sample> samples) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Sample& s : samples) kvrsig_tool::Write(s.record);
    // Flushed a scan at a time, so a reader sees each scan as it ends.
    if (kvrsig_tool::FinishOutput(kvrsig_tool::kExitOk) == kvrsig_tool::kExitOk) {
      health_.delivered += samples.size();
    } else {
      health_.lastError = "cannot write standard output";
    }
    health_.accepted += samples.size();
  }
  void Stop(std::chrono::steady_clock::time_point) override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::fflush(stdout);
  }
  SinkHealth Health() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    SinkHealth h = health_;
    h.connected = true;
    return h;
  }

 private:
  mutable std::mutex mutex_;
  SinkHealth health_;
};

}  // namespace

std::unique_ptr<Sink> MakeStdoutSink() { return std::make_unique<StdoutSink>(); }

}  // namespace kvrsig_serve

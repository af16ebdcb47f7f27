// scanner.h - the scan side of kvrsig serve: one thread for each Modbus
// line (a TCP device, or a serial line whose units share it in turn), so
// that a dead, dripping or silent device delays no other. Each point is read
// at its own interval: the points of one device and one interval are read
// together, planned into requests as poll plans them; what report by
// exception lets through is handed to every sink.
#ifndef KVRSIG_SERVE_SCANNER_H
#define KVRSIG_SERVE_SCANNER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "sink.h"

namespace kvrsig_serve {

// A device's counters since the service (or its last reload) started.
struct DeviceHealth {
  std::string device;
  uint64_t requests = 0;
  uint64_t failedConnect = 0;    // no connection could be made
  uint64_t failedTimeout = 0;    // no whole reply within the timeout
  uint64_t failedException = 0;  // the device answered with a Modbus exception
  uint64_t failedOther = 0;      // a reply that failed its checks, a reset
  double lastLatencyMs = 0.0;    // of the last answered request
  uint64_t published = 0;        // samples handed to the sinks
};

class LineScanner {
 public:
  // `devices` all on one line (one TCP device, or the units of one serial
  // line); `sinks` outlive the scanner. With `withRecords`, every sample
  // carries poll's record as well (for the stdout sink).
  // `phase` (0 to 1) places the first scan of each group that fraction of
  // its interval after the start: the service spreads its lines over the
  // interval, so that their scans do not all reach the sinks at one moment.
  LineScanner(std::vector<const DeviceConfig*> devices, std::vector<Sink*> sinks, bool withRecords,
              double phase = 0.0);
  ~LineScanner();
  LineScanner(const LineScanner&) = delete;
  LineScanner& operator=(const LineScanner&) = delete;

  // Sets up the link (nothing is opened until the first read) and starts
  // the thread; false and the reason when the link cannot be set up.
  bool Start(std::string* error);
  // Asks the thread to stop after the exchange in hand; Join waits for it.
  void RequestStop();
  void Join();

  std::vector<DeviceHealth> Health() const;
  // When the thread last went round its loop (steady clock, ns): the
  // watchdog is fed only while every line is alive.
  int64_t LastAliveNs() const { return alive_.load(); }

  struct State;  // scanner.cpp

 private:
  void Run();

  std::unique_ptr<State> state_;
  std::thread thread_;
  std::atomic<int64_t> alive_{0};
  std::mutex stopMutex_;
  std::condition_variable stopSignal_;
  bool stop_ = false;
};

// The devices grouped by line: one TCP device each, or every unit of one
// serial device together, in the file's order.
std::vector<std::vector<const DeviceConfig*>> GroupByLine(const ServeConfig& config);

int64_t SteadyNs();

}  // namespace kvrsig_serve

#endif  // KVRSIG_SERVE_SCANNER_H

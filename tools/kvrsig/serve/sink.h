// sink.h - what kvrsig serve hands its outputs: one published value of a
// point (a sample), and the interface every output (stdout, MQTT, InfluxDB)
// implements. The scan side produces samples; a sink owns everything from
// there on: its on-disk queue, its connection and its delivery thread.
#ifndef KVRSIG_SERVE_SINK_H
#define KVRSIG_SERVE_SINK_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kvrsig_serve {

// One value of one point as it is published: what was read, its quality
// word and OPC UA status, and when it was read.
struct Sample {
  std::string device;                 // the [[device]]'s name
  std::string point;                  // the point list's name
  std::string eu;                     // engineering unit; empty when the list names none
  std::string valueJson;              // the value as a JSON literal, as poll prints it ("null" when not read)
  std::optional<double> valueNumber;  // the value as a number, for sinks with numeric fields; empty when not numeric or not read
  std::string rawJson;                // the raw word(s) as a JSON literal ("null" when the read failed)
  std::optional<uint64_t> raw;        // the raw word, for sinks with integer fields
  uint16_t quality = 0;               // the point's quality word after the read
  uint32_t uaStatus = 0;              // its OPC UA StatusCode
  std::string_view uaStatusName;      // the code's name (static text)
  int64_t unixNs = 0;                 // when the read was taken, ns since 1970 (UTC)
  std::string record;                 // poll's NDJSON record of the read with "device" added, newline
                                      // included; filled only when a stdout sink is configured
};

// Counters a sink reports in the health message. They count the sink's
// records: a sample each, except where a sink packs several samples into one
// message (MQTT's device layout: a device scan each), so that accepted,
// delivered, queued and dropped add up.
struct SinkHealth {
  uint64_t accepted = 0;   // records taken in
  uint64_t delivered = 0;  // acknowledged by the far end
  uint64_t queued = 0;     // waiting in the store-and-forward queue now
  uint64_t dropped = 0;    // oldest records dropped past the queue's bound
  bool connected = false;
  std::string lastError;   // empty when none
};

// An output of the service. Accept is called from the scan threads, once per
// device scan with that scan's samples; it must be thread-safe and must never
// wait on the network. When Accept returns, the samples are in the sink's
// durable queue (a sink without one, such as stdout, has written them).
class Sink {
 public:
  virtual ~Sink() = default;
  virtual std::string_view Name() const = 0;  // "mqtt", "influx", "stdout" (for messages)
  virtual void Start() = 0;                   // begins delivery on the sink's own thread
  virtual void Accept(std::span<const Sample> samples) = 0;
  // Publishes a status message (health counters, queue drops) where the sink
  // has a place for one (MQTT's status topic); others ignore it.
  virtual void Status(std::string_view json) { (void)json; }
  // Delivers what it can until `deadline`, then stops its thread; what is
  // not acknowledged stays queued for the next start.
  virtual void Stop(std::chrono::steady_clock::time_point deadline) = 0;
  virtual SinkHealth Health() const = 0;
};

}  // namespace kvrsig_serve

#endif  // KVRSIG_SERVE_SINK_H

// mqtt_sink.h - the MQTT output of kvrsig serve (libmosquitto).
//
// Accept formats the scan's messages and inserts them into the sink's queue
// before anything is published; the sink's own thread publishes from the
// queue and removes a record when the broker acknowledges it (PUBACK at
// QoS 1, PUBCOMP at QoS 2; at QoS 0, which has no acknowledgement, once
// libmosquitto has written it whole to the socket: what the kernel then
// holds can be lost with the connection).
// On a lost connection the library's state is thrown away and the queue is
// replayed from its oldest record: at least once, never lost.
//
// The thread runs one poll() loop on the library's socket (no
// mosquitto_loop_start thread), keeps up to `maxInFlight` messages
// unacknowledged, and corks the socket around each burst so that a scan's
// messages go out in few TCP segments.
#ifndef KVRSIG_SERVE_MQTT_SINK_H
#define KVRSIG_SERVE_MQTT_SINK_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backoff.h"
#include "mqtt_message.h"
#include "record_queue.h"
#include "sink.h"

struct mosquitto;

namespace kvrsig_serve {

struct MqttSinkConfig {
  std::string host = "127.0.0.1";
  int port = 1883;
  std::string topic = "plant/{device}/{point}";  // with layout = device: "plant/{device}"
  MqttLayout layout = MqttLayout::kPoint;
  int qos = 1;
  std::string clientId;                      // empty: the library makes one up
  int keepaliveSeconds = 30;
  // The retained "online" birth and "offline" last will, and the health
  // messages (not retained) that Status hands over.
  std::string statusTopic = "kvrsig/status";
  // TLS when caFile is set: the broker's certificate and host name are
  // verified against it.
  std::string caFile;
  std::string certFile;  // a client certificate, with keyFile
  std::string keyFile;
  std::string username;
  std::string password;  // read from the config's password_file (ReadSecretFile); never printed
  std::string queuePath;  // the SQLite file of this sink's queue
  uint64_t queueMaxRecords = RecordQueue::kDefaultMaxRecords;
  std::size_t maxInFlight = 1000;
  std::chrono::milliseconds reconnectFirst{500};
  std::chrono::milliseconds reconnectLongest{30'000};
  // How long a connect may take from the TCP connect to the broker's CONNACK.
  std::chrono::milliseconds connectTimeout{10'000};
};

// The config's own mistakes (no broker contacted): a bad qos, port or topic
// template, a client certificate without its key. nullopt when sound.
std::optional<std::string> MqttConfigProblem(const MqttSinkConfig& config);

class MqttSink final : public Sink {
 public:
  // Opens the queue (QueueError when it cannot) and checks the config
  // (std::invalid_argument with MqttConfigProblem's text).
  explicit MqttSink(MqttSinkConfig config);
  ~MqttSink() override;

  std::string_view Name() const override { return "mqtt"; }
  void Start() override;
  // Throws std::invalid_argument, inserting nothing, when a sample's topic
  // cannot be published to (MqttTopicProblem).
  // Throws QueueError when the queue's disk fails (full, read-only): the
  // scan is then not queued, and the caller must say so.
  void Accept(std::span<const Sample> samples) override;
  void Status(std::string_view json) override;
  void Stop(std::chrono::steady_clock::time_point deadline) override;
  SinkHealth Health() const override;

  // Callbacks of libmosquitto (on the sink's thread).
  void OnConnect(int rc);
  void OnPublish(int mid);

 private:
  using Clock = std::chrono::steady_clock;
  void Run();
  bool Cycle();  // one pass of the delivery loop; false once stopped
  void Wake();
  void StartConnect();
  void DropConnection(const std::string& why);
  void PublishFromQueue();
  void PublishStatus();
  void RemoveAcknowledged(bool now);
  void SetError(std::string error);
  void Shutdown(Clock::time_point deadline);

  MqttSinkConfig config_;
  TopicTemplate topic_;
  RecordQueue queue_;
  int wakeFd_ = -1;
  std::thread thread_;

  // Between the scan threads, Stop and the delivery thread.
  mutable std::mutex mutex_;
  bool stopping_ = false;
  Clock::time_point stopDeadline_{};
  std::optional<std::string> pendingStatus_;
  std::string lastError_;
  std::atomic<uint64_t> accepted_{0};
  std::atomic<uint64_t> delivered_{0};
  std::atomic<bool> connected_{false};

  // The delivery thread's own.
  mosquitto* mosq_ = nullptr;
  bool connackSeen_ = false;
  bool birthDue_ = false;  // "online" to publish on the status topic
  std::optional<std::string> refusal_;  // the broker's CONNACK refused us
  Clock::time_point connectDeadline_{};
  Clock::time_point nextAttempt_{};
  Backoff backoff_;
  int64_t cursor_ = 0;  // the newest queue id handed to the library
  std::size_t inFlight_ = 0;
  std::vector<int64_t> idOfMid_;  // 65,536 entries: message ids are 16 bits and wrap
  std::vector<int64_t> acknowledged_;
  static constexpr std::chrono::milliseconds kRemoveEvery{100};
  Clock::time_point lastRemove_{};
  bool publishing_ = false;    // inside mosquitto_publish for a record
  int writtenInPublish_ = -1;  // the message id the library wrote meanwhile
  std::string reportedError_;
};

}  // namespace kvrsig_serve

#endif  // KVRSIG_SERVE_MQTT_SINK_H

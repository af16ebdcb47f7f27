// mqtt_sink.cpp - the MQTT sink's queue, connection and delivery loop.
#include "mqtt_sink.h"

#include <mosquitto.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/poll.h>  // <poll.h> would find the tool's own poll.h
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "report.h"

namespace kvrsig_serve {

namespace {

constexpr const char* kOnline = "online";
constexpr const char* kOffline = "offline";

void InitLibraryOnce() {
  static const int rc = mosquitto_lib_init();
  (void)rc;
}

void OnConnectThunk(mosquitto*, void* self, int rc) { static_cast<MqttSink*>(self)->OnConnect(rc); }
void OnPublishThunk(mosquitto*, void* self, int mid) { static_cast<MqttSink*>(self)->OnPublish(mid); }

void SetCork(int socket, bool on) {
  int value = on ? 1 : 0;
  setsockopt(socket, IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

// Poll timeouts round up: rounding down wakes the loop just before the
// moment it waits for, and it spins until the moment comes.
int TimeoutMs(std::chrono::steady_clock::duration wait) {
  if (wait <= std::chrono::steady_clock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
  return static_cast<int>(std::min<decltype(ms)>(ms, 1000));
}

std::string ErrorText(int rc) {
  if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
  return mosquitto_strerror(rc);
}

}  // namespace

std::optional<std::string> MqttConfigProblem(const MqttSinkConfig& config) {
  if (config.host.empty()) return "host is empty";
  if (config.port < 1 || config.port > 65535) return "port " + std::to_string(config.port) + " is not a TCP port (1 to 65535)";
  if (config.qos < 0 || config.qos > 2) return "qos " + std::to_string(config.qos) + " is not an MQTT QoS (0, 1 or 2)";
  if (config.keepaliveSeconds < 5 || config.keepaliveSeconds > 65535)
    return "keepalive " + std::to_string(config.keepaliveSeconds) + " is out of range (5 to 65535 s)";
  std::string error;
  if (!TopicTemplate::Parse(config.topic, config.layout, error)) return error;
  if (auto problem = MqttTopicProblem(config.statusTopic)) return "status_topic: " + *problem;
  if (config.certFile.empty() != config.keyFile.empty()) return "cert_file and key_file go together: a client certificate needs its key";
  if (!config.certFile.empty() && config.caFile.empty()) return "cert_file needs ca_file: a client certificate is sent only over TLS";
  if (!config.password.empty() && config.username.empty()) return "a password needs a username";
  if (config.maxInFlight < 1 || config.maxInFlight > 65000) return "the in-flight limit must be 1 to 65000 messages";
  if (config.queuePath.empty()) return "no queue file";
  return std::nullopt;
}

static TopicTemplate CheckedTopic(const MqttSinkConfig& config) {
  if (auto problem = MqttConfigProblem(config)) throw std::invalid_argument("mqtt sink: " + *problem);
  std::string error;
  return *TopicTemplate::Parse(config.topic, config.layout, error);
}

MqttSink::MqttSink(MqttSinkConfig config)
    : config_(std::move(config)),
      topic_(CheckedTopic(config_)),
      queue_(config_.queuePath, config_.queueMaxRecords, "mqtt"),
      backoff_(config_.reconnectFirst, config_.reconnectLongest),
      idOfMid_(65536, 0) {
  InitLibraryOnce();
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ < 0) throw std::runtime_error(std::string("mqtt sink: eventfd: ") + std::strerror(errno));
}

MqttSink::~MqttSink() {
  if (thread_.joinable()) Stop(Clock::now());
  if (mosq_) mosquitto_destroy(mosq_);
  if (wakeFd_ >= 0) close(wakeFd_);
}

void MqttSink::Start() {
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
}

void MqttSink::Wake() {
  uint64_t one = 1;
  ssize_t written = write(wakeFd_, &one, sizeof one);
  (void)written;  // a full counter is already a wake-up
}

void MqttSink::Accept(std::span<const Sample> samples) {
  if (samples.empty()) return;
  std::vector<OutgoingRecord> records;
  if (config_.layout == MqttLayout::kPoint) {
    records.reserve(samples.size());
    for (const Sample& sample : samples) {
      OutgoingRecord record{topic_.For(sample.device, sample.point), PointPayload(sample)};
      if (auto problem = MqttTopicProblem(record.topic)) throw std::invalid_argument("mqtt sink: " + *problem);
      records.push_back(std::move(record));
    }
  } else {
    // One message per device: a scan is one device's, but a caller that
    // hands over several devices at once still gets a message for each.
    for (std::size_t first = 0; first < samples.size();) {
      std::size_t end = first + 1;
      while (end < samples.size() && samples[end].device == samples[first].device) ++end;
      auto scan = samples.subspan(first, end - first);
      OutgoingRecord record{topic_.For(scan.front().device, ""), DevicePayload(scan)};
      if (auto problem = MqttTopicProblem(record.topic)) throw std::invalid_argument("mqtt sink: " + *problem);
      records.push_back(std::move(record));
      first = end;
    }
  }
  uint64_t dropped = queue_.Append(records);
  accepted_ += records.size();
  if (dropped)
    ReportLine("mqtt queue " + queue_.Path() + ": full at " + std::to_string(config_.queueMaxRecords) +
               " records; dropped the oldest " + std::to_string(dropped) + " (" + std::to_string(queue_.Dropped()) +
               " in all)");
  Wake();
}

void MqttSink::Status(std::string_view json) {
  {
    std::lock_guard lock(mutex_);
    pendingStatus_ = std::string(json);
  }
  Wake();
}

void MqttSink::Stop(Clock::time_point deadline) {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    stopDeadline_ = deadline;
  }
  Wake();
  if (thread_.joinable()) thread_.join();
}

SinkHealth MqttSink::Health() const {
  SinkHealth health;
  health.accepted = accepted_;
  health.delivered = delivered_;
  health.queued = queue_.Size();
  health.dropped = queue_.Dropped();
  health.connected = connected_;
  std::lock_guard lock(mutex_);
  health.lastError = lastError_;
  return health;
}

void MqttSink::SetError(std::string error) {
  // Said once on stderr for each new trouble, not at every retry.
  if (!error.empty() && error != reportedError_) ReportLine("mqtt " + config_.host + ":" + std::to_string(config_.port) + ": " + error);
  reportedError_ = error;
  std::lock_guard lock(mutex_);
  lastError_ = std::move(error);
}

void MqttSink::OnConnect(int rc) {
  if (rc != 0) {
    // The broker answered and refused (bad password, not authorised, ...):
    // keep retrying with backoff, publish nothing. The client is dropped
    // once the library has returned from this callback, not inside it.
    refusal_ = std::string("the broker refused the connection: ") + mosquitto_connack_string(rc);
    return;
  }
  connackSeen_ = true;
  connected_ = true;
  backoff_.Succeeded();
  if (!reportedError_.empty()) ReportLine("mqtt " + config_.host + ":" + std::to_string(config_.port) + ": connected");
  SetError("");
  // Published by the loop, not from inside the library's callback, which
  // holds the library's own locks in another order.
  birthDue_ = true;
}

void MqttSink::OnPublish(int mid) {
  if (mid < 0 || mid > 65535) return;
  int64_t id = idOfMid_[static_cast<std::size_t>(mid)];
  if (id == 0) {
    // A status message, or the record being handed over right now.
    if (publishing_) writtenInPublish_ = mid;
    return;
  }
  idOfMid_[static_cast<std::size_t>(mid)] = 0;
  acknowledged_.push_back(id);
  --inFlight_;
  ++delivered_;
}

void MqttSink::StartConnect() {
  mosq_ = mosquitto_new(config_.clientId.empty() ? nullptr : config_.clientId.c_str(), true, this);
  if (!mosq_) {
    DropConnection("cannot make a client: " + ErrorText(MOSQ_ERR_NOMEM));
    return;
  }
  mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  // No in-flight limit in the library (it would hold the rest in a list
  // that is slow to walk); the sink keeps its own, maxInFlight.
  mosquitto_max_inflight_messages_set(mosq_, 0);
  mosquitto_connect_callback_set(mosq_, OnConnectThunk);
  mosquitto_publish_callback_set(mosq_, OnPublishThunk);
  int rc = mosquitto_will_set(mosq_, config_.statusTopic.c_str(), static_cast<int>(std::strlen(kOffline)), kOffline, 1, true);
  if (rc == MOSQ_ERR_SUCCESS && !config_.username.empty())
    rc = mosquitto_username_pw_set(mosq_, config_.username.c_str(), config_.password.empty() ? nullptr : config_.password.c_str());
  if (rc == MOSQ_ERR_SUCCESS && !config_.caFile.empty()) {
    rc = mosquitto_tls_set(mosq_, config_.caFile.c_str(), nullptr, config_.certFile.empty() ? nullptr : config_.certFile.c_str(),
                           config_.keyFile.empty() ? nullptr : config_.keyFile.c_str(), nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
      DropConnection("TLS files (ca_file " + config_.caFile + (config_.certFile.empty() ? "" : ", cert_file " + config_.certFile) +
                     "): " + ErrorText(rc));
      return;
    }
  }
  if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_connect_async(mosq_, config_.host.c_str(), config_.port, config_.keepaliveSeconds);
  if (rc != MOSQ_ERR_SUCCESS) {
    DropConnection("cannot connect: " + ErrorText(rc));
    return;
  }
  connackSeen_ = false;
  connectDeadline_ = Clock::now() + config_.connectTimeout;
}

void MqttSink::DropConnection(const std::string& why) {
  if (mosq_) mosquitto_destroy(mosq_);
  // What was acknowledged goes before the replay, or it would go again.
  RemoveAcknowledged(true);
  mosq_ = nullptr;
  connected_ = false;
  connackSeen_ = false;
  // What the library held is gone with it; the queue still has every
  // unacknowledged record, and they go again, oldest first.
  std::fill(idOfMid_.begin(), idOfMid_.end(), 0);
  inFlight_ = 0;
  cursor_ = 0;
  SetError(why);
  nextAttempt_ = Clock::now() + backoff_.Failed();
}

void MqttSink::PublishFromQueue() {
  if (inFlight_ >= config_.maxInFlight) return;
  std::vector<QueuedRecord> records = queue_.Next(cursor_, config_.maxInFlight - inFlight_);
  if (records.empty()) return;
  int socket = mosquitto_socket(mosq_);
  SetCork(socket, true);
  for (const QueuedRecord& record : records) {
    int mid = 0;
    writtenInPublish_ = -1;
    publishing_ = true;
    int rc = mosquitto_publish(mosq_, &mid, record.topic.c_str(), static_cast<int>(record.body.size()), record.body.data(),
                               config_.qos, false);
    publishing_ = false;
    if (rc == MOSQ_ERR_SUCCESS) {
      // The publish callback says when: the broker's PUBACK (QoS 1), its
      // PUBCOMP (QoS 2), or at QoS 0, which has no acknowledgement, the
      // message written whole to the socket, which can happen inside
      // mosquitto_publish itself, before its id is known here.
      if (writtenInPublish_ == mid) {
        acknowledged_.push_back(record.id);
        ++delivered_;
      } else {
        std::size_t slot = static_cast<std::size_t>(mid) & 0xFFFF;
        if (idOfMid_[slot] == 0) ++inFlight_;
        idOfMid_[slot] = record.id;
      }
      cursor_ = record.id;
    } else if (rc == MOSQ_ERR_INVAL || rc == MOSQ_ERR_PAYLOAD_SIZE || rc == MOSQ_ERR_MALFORMED_UTF8) {
      // Never deliverable; Accept refuses such topics, so only a queue
      // written by another version could hold one. Said, counted, removed.
      ReportLine("mqtt: a queued record for topic \"" + record.topic + "\" cannot be published (" + ErrorText(rc) +
                 "); removed from the queue");
      acknowledged_.push_back(record.id);
      cursor_ = record.id;
    } else {
      SetCork(socket, false);
      DropConnection("connection lost while publishing: " + ErrorText(rc));
      return;
    }
  }
  SetCork(socket, false);
}

void MqttSink::PublishStatus() {
  std::optional<std::string> status;
  {
    std::lock_guard lock(mutex_);
    status.swap(pendingStatus_);
  }
  if (status)
    mosquitto_publish(mosq_, nullptr, config_.statusTopic.c_str(), static_cast<int>(status->size()), status->data(),
                      config_.qos, false);
}

void MqttSink::RemoveAcknowledged(bool now) {
  if (acknowledged_.empty()) return;
  // Acknowledgements trickle in a few per loop pass; a transaction for each
  // few would cost more than the inserts. They are removed together once a
  // scan's worth has come or kRemoveEvery has passed: a crash in between
  // sends those again (at least once), it loses nothing.
  Clock::time_point at = Clock::now();
  if (!now && acknowledged_.size() < config_.maxInFlight && at < lastRemove_ + kRemoveEvery) return;
  queue_.Remove(acknowledged_);
  acknowledged_.clear();
  lastRemove_ = at;
  queue_.Checkpoint();
}

void MqttSink::Run() {
  for (;;) {
    try {
      if (!Cycle()) return;
    } catch (const QueueError& error) {
      // The queue's disk failed (full, read-only): said, and tried again
      // in a while; what is queued stays queued.
      SetError(error.what());
      bool stopping;
      {
        std::lock_guard lock(mutex_);
        stopping = stopping_;
      }
      if (stopping) {
        Shutdown(Clock::now());
        return;
      }
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }
}

bool MqttSink::Cycle() {
  {
    bool stopping;
    Clock::time_point deadline;
    {
      std::lock_guard lock(mutex_);
      stopping = stopping_;
      deadline = stopDeadline_;
    }
    Clock::time_point now = Clock::now();
    if (stopping) {
      RemoveAcknowledged(true);
      bool allDelivered = inFlight_ == 0 && queue_.Size() == 0;
      if (now >= deadline || !mosq_ || (connected_ && allDelivered)) {
        Shutdown(deadline);
        return false;
      }
    }
    if (!mosq_ && now >= nextAttempt_ && !stopping) StartConnect();
    if (mosq_ && !connackSeen_ && now >= connectDeadline_) DropConnection("no answer from the broker to the connect");
    if (mosq_ && connected_ && birthDue_) {
      birthDue_ = false;
      mosquitto_publish(mosq_, nullptr, config_.statusTopic.c_str(), static_cast<int>(std::strlen(kOnline)), kOnline, 1, true);
    }
    if (mosq_ && connected_) {
      PublishFromQueue();
      if (mosq_) PublishStatus();
    }
    RemoveAcknowledged(false);

    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {-1, 0, 0}};
    nfds_t count = 1;
    int socket = mosq_ ? mosquitto_socket(mosq_) : -1;
    if (socket >= 0) {
      fds[1] = {socket, static_cast<short>(POLLIN | (mosquitto_want_write(mosq_) ? POLLOUT : 0)), 0};
      count = 2;
    }
    Clock::time_point wakeAt = now + std::chrono::seconds(1);  // keepalive and timeouts
    if (!mosq_) wakeAt = std::min(wakeAt, nextAttempt_);
    if (mosq_ && !connackSeen_) wakeAt = std::min(wakeAt, connectDeadline_);
    if (stopping) wakeAt = std::min(wakeAt, deadline);
    if (!acknowledged_.empty()) wakeAt = std::min(wakeAt, lastRemove_ + kRemoveEvery);
    if (poll(fds, count, TimeoutMs(wakeAt - Clock::now())) < 0 && errno != EINTR) {
      SetError(std::string("poll: ") + std::strerror(errno));
      return true;
    }
    if (fds[0].revents & POLLIN) {
      uint64_t counter;
      ssize_t got = read(wakeFd_, &counter, sizeof counter);
      (void)got;
    }
    if (count == 2 && mosq_) {
      int rc = MOSQ_ERR_SUCCESS;
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) rc = mosquitto_loop_read(mosq_, 1);
      if (mosq_ && rc == MOSQ_ERR_SUCCESS && (fds[1].revents & POLLOUT)) rc = mosquitto_loop_write(mosq_, 1);
      if (mosq_ && rc == MOSQ_ERR_SUCCESS) rc = mosquitto_loop_misc(mosq_);
      if (mosq_ && refusal_) {
        DropConnection(*refusal_);
        refusal_.reset();
      } else if (mosq_ && rc != MOSQ_ERR_SUCCESS)
        DropConnection(connected_ ? "connection lost: " + ErrorText(rc) : "cannot connect: " + ErrorText(rc));
    }
  }
  return true;
}

void MqttSink::Shutdown(Clock::time_point deadline) {
  if (mosq_ && connected_) {
    // The will goes only on a connection that drops; a clean stop says
    // offline itself, then disconnects.
    mosquitto_publish(mosq_, nullptr, config_.statusTopic.c_str(), static_cast<int>(std::strlen(kOffline)), kOffline, 1, true);
    mosquitto_disconnect(mosq_);
    Clock::time_point until = std::max(deadline, Clock::now() + std::chrono::milliseconds(200));
    while (mosquitto_want_write(mosq_) && Clock::now() < until) {
      pollfd fd{mosquitto_socket(mosq_), POLLOUT, 0};
      if (fd.fd < 0 || poll(&fd, 1, TimeoutMs(until - Clock::now())) <= 0) break;
      if (mosquitto_loop_write(mosq_, 1) != MOSQ_ERR_SUCCESS) break;
    }
  }
  if (mosq_) mosquitto_destroy(mosq_);
  mosq_ = nullptr;
  connected_ = false;
}

}  // namespace kvrsig_serve

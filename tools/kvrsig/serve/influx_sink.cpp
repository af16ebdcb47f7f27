// influx_sink.cpp - the InfluxDB sink's queue and its HTTP writer.
#include "influx_sink.h"

#include <curl/curl.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "line_protocol.h"
#include "report.h"

namespace kvrsig_serve {

namespace {

void InitCurlOnce() {
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)rc;
}

// The answer's body, kept short: InfluxDB's error is a line of JSON.
std::size_t KeepBody(char* data, std::size_t size, std::size_t count, void* target) {
  auto* body = static_cast<std::string*>(target);
  std::size_t bytes = size * count;
  if (body->size() < 512) body->append(data, std::min(bytes, 512 - body->size()));
  return bytes;
}

std::string OneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

std::optional<std::string> InfluxConfigProblem(const InfluxSinkConfig& config) {
  if (config.url.rfind("http://", 0) != 0 && config.url.rfind("https://", 0) != 0)
    return "url \"" + config.url + "\" is not an http:// or https:// URL";
  if (auto problem = LineProtocolNameProblem(config.measurement)) return "measurement: " + *problem;
  if (config.measurement.front() == '#') return "measurement \"" + config.measurement + "\" starts with #, which makes a line a comment";
  if (config.batchLines == 0) return "the batch must hold at least one line";
  if (config.queuePath.empty()) return "no queue file";
  return std::nullopt;
}

InfluxSink::InfluxSink(InfluxSinkConfig config)
    : config_([&] {
        if (auto problem = InfluxConfigProblem(config)) throw std::invalid_argument("influx sink: " + *problem);
        return std::move(config);
      }()),
      queue_(config_.queuePath, config_.queueMaxRecords, "influx line protocol"),
      backoff_(config_.retryFirst, config_.retryLongest) {
  InitCurlOnce();
}

InfluxSink::~InfluxSink() {
  if (thread_.joinable()) Stop(Clock::now());
}

void InfluxSink::Start() {
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
}

void InfluxSink::Accept(std::span<const Sample> samples) {
  if (samples.empty()) return;
  std::vector<OutgoingRecord> records;
  records.reserve(samples.size());
  for (const Sample& sample : samples) {
    for (std::string_view name : {std::string_view(sample.device), std::string_view(sample.point)})
      if (auto problem = LineProtocolNameProblem(name)) throw std::invalid_argument("influx sink: " + *problem);
    if (!sample.eu.empty())
      if (auto problem = LineProtocolNameProblem(sample.eu)) throw std::invalid_argument("influx sink: eu " + *problem);
    OutgoingRecord record;
    AppendLine(record.body, config_.measurement, sample);
    records.push_back(std::move(record));
  }
  uint64_t dropped = queue_.Append(records);
  accepted_ += samples.size();
  if (dropped)
    ReportLine("influx queue " + queue_.Path() + ": full at " + std::to_string(config_.queueMaxRecords) +
               " records; dropped the oldest " + std::to_string(dropped) + " (" + std::to_string(queue_.Dropped()) +
               " in all)");
  {
    std::lock_guard lock(mutex_);
    pending_ = true;
  }
  wake_.notify_one();
}

void InfluxSink::Stop(Clock::time_point deadline) {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    stopDeadline_ = deadline;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

SinkHealth InfluxSink::Health() const {
  SinkHealth health;
  health.accepted = accepted_;
  health.delivered = delivered_;
  health.queued = queue_.Size();
  health.dropped = queue_.Dropped();
  health.connected = reachable_;
  std::lock_guard lock(mutex_);
  health.lastError = lastError_;
  return health;
}

void InfluxSink::SetError(std::string error) {
  if (!error.empty() && error != reportedError_) ReportLine("influx " + config_.url + ": " + error);
  if (error.empty() && !reportedError_.empty()) ReportLine("influx " + config_.url + ": writing again");
  reportedError_ = error;
  std::lock_guard lock(mutex_);
  lastError_ = std::move(error);
}

bool InfluxSink::PostBatch(void* handle, Clock::time_point deadline, bool stopping) {
  CURL* curl = static_cast<CURL*>(handle);
  std::vector<QueuedRecord> records = queue_.Next(0, config_.batchLines);
  if (records.empty()) return true;
  std::string body;
  for (const QueuedRecord& record : records) body += record.body;
  std::string answer;
  auto timeout = config_.requestTimeout;
  if (stopping)
    timeout = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                         std::chrono::milliseconds(1), timeout);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  CURLcode rc = curl_easy_perform(curl);
  if (rc != CURLE_OK) {
    reachable_ = false;
    SetError(std::string("cannot write: ") + curl_easy_strerror(rc));
    return false;
  }
  reachable_ = true;
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (status != 204) {
    SetError("the server refused the write, HTTP " + std::to_string(status) + (answer.empty() ? "" : ": " + OneLine(answer)) +
             "; the readings stay queued");
    return false;
  }
  std::vector<int64_t> ids;
  ids.reserve(records.size());
  for (const QueuedRecord& record : records) ids.push_back(record.id);
  queue_.Remove(ids);
  queue_.Checkpoint();
  delivered_ += records.size();
  SetError("");
  return true;
}

void InfluxSink::Run() {
  CURL* curl = curl_easy_init();
  if (!curl) {
    SetError("cannot make an HTTP client (libcurl)");
    return;
  }
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: text/plain; charset=utf-8");
  curl_easy_setopt(curl, CURLOPT_URL, config_.url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, KeepBody);
  if (!config_.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, config_.caFile.c_str());

  Clock::time_point retryAt{};
  for (;;) {
    bool stopping;
    Clock::time_point deadline;
    {
      std::unique_lock lock(mutex_);
      // Wait for readings, a stop, or the end of a backoff.
      auto ready = [&] { return stopping_ || (pending_ && Clock::now() >= retryAt); };
      if (retryAt > Clock::now())
        wake_.wait_until(lock, retryAt, ready);
      else
        wake_.wait(lock, ready);
      stopping = stopping_;
      deadline = stopDeadline_;
      pending_ = false;
    }
    if (stopping && Clock::now() >= deadline) break;
    if (stopping && Clock::now() < retryAt) {
      // In a backoff while stopping: one last try only if it fits.
      if (retryAt >= deadline) break;
      std::this_thread::sleep_until(retryAt);
    }
    bool ok = true;
    try {
      while (ok && queue_.Size() > 0 && !(stopping && Clock::now() >= deadline)) ok = PostBatch(curl, deadline, stopping);
    } catch (const QueueError& error) {
      // The queue's disk failed (full, read-only): said, and tried again
      // after the backoff; what is queued stays queued.
      SetError(error.what());
      ok = false;
    }
    if (ok) {
      backoff_.Succeeded();
      retryAt = {};
      if (stopping) break;
    } else {
      retryAt = Clock::now() + backoff_.Failed();
      if (stopping && retryAt >= deadline) break;
      std::lock_guard lock(mutex_);
      pending_ = true;  // try again at retryAt
    }
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
}

}  // namespace kvrsig_serve

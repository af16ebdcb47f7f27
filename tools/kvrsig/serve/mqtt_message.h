// mqtt_message.h - what the MQTT sink publishes: topics from the configured
// template, and the JSON payload of a point (one message per point) or of a
// device scan (one message holding the scan's points).
#ifndef KVRSIG_SERVE_MQTT_MESSAGE_H
#define KVRSIG_SERVE_MQTT_MESSAGE_H

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sink.h"

namespace kvrsig_serve {

enum class MqttLayout {
  kPoint,   // one message per point, on the topic of the point
  kDevice,  // one message per device scan, holding its points
};

// A topic template: literal text with {device} and {point} in it. With the
// device layout it may not name {point}.
class TopicTemplate {
 public:
  // The template, or nullopt with `error` saying what is wrong with it.
  static std::optional<TopicTemplate> Parse(std::string_view text, MqttLayout layout, std::string& error);
  std::string For(std::string_view device, std::string_view point) const;

 private:
  enum class Piece { kText, kDevice, kPoint };
  std::vector<std::pair<Piece, std::string>> pieces_;
};

// Why `topic` cannot be published to (MQTT forbids the wildcards + and #,
// NUL and invalid UTF-8 in a topic name, and limits its length); nullopt
// when it can. The service checks every point's topic with it before it
// connects, so that no record can sit in the queue undeliverable.
std::optional<std::string> MqttTopicProblem(std::string_view topic);

// {"device":…,"name":…,"value":…,"quality":…,"ua_status":…,
//  "ua_status_name":…,"unix_ms":…,"raw":…}
std::string PointPayload(const Sample& sample);
// {"device":…,"unix_ms":…,"points":[{"name":…,"value":…,…},…]}: the
// scan's first read time, then each point as in PointPayload without the
// device.
std::string DevicePayload(std::span<const Sample> samples);

}  // namespace kvrsig_serve

#endif  // KVRSIG_SERVE_MQTT_MESSAGE_H

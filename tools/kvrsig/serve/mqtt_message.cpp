// mqtt_message.cpp - topics and JSON payloads of the MQTT sink.
#include "mqtt_message.h"

#include <mosquitto.h>

#include "json.h"
#include "utf8.h"

namespace kvrsig_serve {

namespace {

int64_t UnixMs(const Sample& sample) {
  // Floor, so that a read at -0.5 ms is -1 ms, as for positive times.
  int64_t ms = sample.unixNs / 1'000'000;
  // Integer division cuts toward zero, so a negative time with a remainder needs one more step
  // down: -1,500,000 ns gives -1 with remainder -500,000, hence -2, while -2,000,000 ns has no
  // remainder and stays -2.
  if (sample.unixNs % 1'000'000 < 0) --ms;
  return ms;
}

// Shared by both payloads, so a point has the same fields in either layout. valueJson and rawJson
// go in as ready JSON text; an empty one becomes null, since a key with nothing after it would not
// be JSON.
void AppendPointFields(kvrsig_tool::JsonObject& object, const Sample& sample) {
  object.String("name", sample.point)
      .Json("value", sample.valueJson.empty() ? std::string_view("null") : std::string_view(sample.valueJson))
      .Uint("quality", sample.quality)
      .Uint("ua_status", sample.uaStatus)
      .String("ua_status_name", sample.uaStatusName)
      .Int("unix_ms", UnixMs(sample))
      .Json("raw", sample.rawJson.empty() ? std::string_view("null") : std::string_view(sample.rawJson));
}

}  // namespace

// Cuts the text into pieces in one pass, so For only has to join them: "a/{device}/{point}"
// becomes text "a/", device, text "/", point. The layout can be checked only after the pass, once
// it is known whether {point} occurred.
std::optional<TopicTemplate> TopicTemplate::Parse(std::string_view text, MqttLayout layout, std::string& error) {
  TopicTemplate result;
  std::string literal;
  bool namesPoint = false;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '{') {
      std::size_t close = text.find('}', i);
      // With no closing brace the name runs to the end of the text; it then matches neither
      // placeholder and is reported as unknown.
      std::string_view name = close == std::string_view::npos ? text.substr(i) : text.substr(i, close - i + 1);
      Piece piece;
      if (name == "{device}") {
        piece = Piece::kDevice;
      } else if (name == "{point}") {
        piece = Piece::kPoint;
        namesPoint = true;
      } else {
        error = "topic \"" + std::string(text) + "\": unknown placeholder " + std::string(name) +
                " (it may name {device} and {point})";
        return std::nullopt;
      }
      // The text collected so far must go in ahead of the placeholder to keep the order.
      if (!literal.empty()) result.pieces_.emplace_back(Piece::kText, std::move(literal));
      literal.clear();
      result.pieces_.emplace_back(piece, std::string());
      i += name.size();
    } else if (text[i] == '}') {
      error = "topic \"" + std::string(text) + "\": a } without its {";
      return std::nullopt;
    } else {
      literal += text[i++];
    }
  }
  if (!literal.empty()) result.pieces_.emplace_back(Piece::kText, std::move(literal));
  if (layout == MqttLayout::kDevice && namesPoint) {
    error = "topic \"" + std::string(text) + "\": the device layout publishes one message per device, so its topic cannot name {point}";
    return std::nullopt;
  }
  if (layout == MqttLayout::kPoint && !namesPoint) {
    error = "topic \"" + std::string(text) + "\": one message per point needs {point} in the topic, or every point would share one topic";
    return std::nullopt;
  }
  return result;
}

// Names are inserted as they are: a slash in one adds a topic level, and a wildcard shows up only
// when the result is given to MqttTopicProblem, as Accept does.
std::string TopicTemplate::For(std::string_view device, std::string_view point) const {
  std::string topic;
  for (const auto& [piece, text] : pieces_) {
    switch (piece) {
      case Piece::kText: topic += text; break;
      case Piece::kDevice: topic += device; break;
      case Piece::kPoint: topic += point; break;
    }
  }
  return topic;
}

std::optional<std::string> MqttTopicProblem(std::string_view topic) {
  if (topic.empty()) return "topic is empty";
  // Building the string from data() stops at the NUL just found, so the message shows the part
  // before it.
  if (topic.find('\0') != std::string_view::npos) return "topic \"" + std::string(topic.data()) + "…\" holds a NUL";
  if (kvrsig_tool::FirstInvalidUtf8(topic) != std::string_view::npos)
    return "topic \"" + std::string(topic) + "\" is not valid UTF-8";
  if (topic.find_first_of("+#") != std::string_view::npos)
    return "topic \"" + std::string(topic) + "\" holds a wildcard (+ or #), which MQTT does not allow in a topic published to";
  // Comes last, so that the causes above get their own wording and mainly excess length is left
  // for this one.
  if (mosquitto_pub_topic_check2(topic.data(), topic.size()) != MOSQ_ERR_SUCCESS)
    return "topic \"" + std::string(topic) + "\" is not a valid MQTT topic name (too long?)";
  return std::nullopt;
}

std::string PointPayload(const Sample& sample) {
  std::string out;
  out.reserve(192);
  kvrsig_tool::JsonObject object(out);
  object.String("device", sample.device);
  AppendPointFields(object, sample);
  object.Close();
  return out;
}

// The device name and the time come from the first sample alone, so the span must hold one
// device's samples; Accept splits its input that way. An empty span gives an empty name, time 0
// and an empty array.
std::string DevicePayload(std::span<const Sample> samples) {
  std::string points = "[";
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (i) points += ',';
    kvrsig_tool::JsonObject object(points);
    AppendPointFields(object, samples[i]);
    object.Close();
  }
  points += ']';
  std::string out;
  out.reserve(points.size() + 64);
  kvrsig_tool::JsonObject object(out);
  object.String("device", samples.empty() ? std::string_view() : std::string_view(samples.front().device))
      .Int("unix_ms", samples.empty() ? 0 : UnixMs(samples.front()))
      .Json("points", points);
  object.Close();
  return out;
}

}  // namespace kvrsig_serve

// sinks.cpp - a [[sink]] made by its kind.
#include "sinks.h"

namespace kvrsig_serve {
namespace {

// The stdout sink has no keys but its kind.
std::string CheckStdout(const SinkConfig& sink, const SinkContext& context) {
  for (const auto& [key, node] : *sink.table) {
    if (key.str() == "kind") continue;
    return KeyWhere(context.configPath, node.source().begin.line, key.str()) + ": is not a key of a stdout sink";
  }
  return "";
}

}  // namespace

std::string CheckSink(const SinkConfig& sink, const SinkContext& context) {
  if (sink.kind == "stdout") return CheckStdout(sink, context);
  return KeyWhere(context.configPath, sink.line, "kind") + ": '" + sink.kind + "' is not built into this kvrsig";
}

std::unique_ptr<Sink> MakeSink(const SinkConfig& sink, const SinkContext& context, std::string* error) {
  *error = CheckSink(sink, context);
  if (!error->empty()) return nullptr;
  return MakeStdoutSink();
}

}  // namespace kvrsig_serve

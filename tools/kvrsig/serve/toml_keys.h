// toml_keys.h - the keys of one TOML table read by name and type, each
// fault one line naming the file, the line and the key; a key left unread
// is refused (a misspelt key must not be passed over as if absent).
#ifndef KVRSIG_SERVE_TOML_KEYS_H
#define KVRSIG_SERVE_TOML_KEYS_H

#include <toml++/toml.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "config.h"
#include "text.h"

namespace kvrsig_serve {

// A fault found while reading: the message, ready to print.
struct ConfigError {
  std::string text;
};

inline std::size_t LineOf(const toml::node& node) { return node.source().begin.line; }

// The keys of one table, read by name and type; whatever is left unread is
// refused by Finish().
class Keys {
 public:
  Keys(const std::string& path, const toml::table& table, std::size_t line)
      : path_(path), table_(table), line_(line) {}

  std::string Where(std::string_view key) const {
    const toml::node* node = table_.get(key);
    return KeyWhere(path_, node ? LineOf(*node) : line_, key);
  }

  [[noreturn]] void Fail(std::string_view key, const std::string& message) const {
    throw ConfigError{Where(key) + ": " + message};
  }

  bool Has(std::string_view key) {
    read_.insert(std::string(key));
    return table_.contains(key);
  }

  std::optional<std::string> String(std::string_view key) {
    if (!Has(key)) return std::nullopt;
    const auto value = table_.get(key)->value_exact<std::string>();
    if (!value) Fail(key, "is not a string");
    return *value;
  }

  // true or false.
  std::optional<bool> Boolean(std::string_view key) {
    if (!Has(key)) return std::nullopt;
    const auto value = table_.get(key)->value_exact<bool>();
    if (!value) Fail(key, "is not true or false");
    return *value;
  }

  // A number, integer or float, from `min` to `max`.
  std::optional<double> Number(std::string_view key, double min, double max, bool minIncluded = true) {
    if (!Has(key)) return std::nullopt;
    const toml::node* node = table_.get(key);
    double value = 0.0;
    if (const auto* i = node->as_integer()) {
      value = static_cast<double>(i->get());
    } else if (const auto* f = node->as_floating_point()) {
      value = f->get();
    } else {
      Fail(key, "is not a number");
    }
    if (!std::isfinite(value) || value < min || (!minIncluded && value == min) || value > max) {
      Fail(key, kvrsig_tool::Shortest(value) + " is not " + (minIncluded ? "from " : "above ") + kvrsig_tool::Shortest(min) + " to " +
                    kvrsig_tool::Shortest(max));
    }
    return value;
  }

  std::optional<int64_t> Integer(std::string_view key, int64_t min, int64_t max) {
    if (!Has(key)) return std::nullopt;
    const auto* i = table_.get(key)->as_integer();
    if (!i) Fail(key, "is not an integer");
    if (i->get() < min || i->get() > max) {
      Fail(key, std::to_string(i->get()) + " is not from " + std::to_string(min) + " to " + std::to_string(max));
    }
    return i->get();
  }

  // Refuses every key that was not read: a misspelt key must not be passed
  // over as if it were not there.
  void Finish(std::string_view what) const {
    for (const auto& [key, node] : table_) {
      if (read_.count(std::string(key.str()))) continue;
      throw ConfigError{KeyWhere(path_, key.source().begin.line ? key.source().begin.line : LineOf(node),
                                 key.str()) +
                        ": is not a key of " + std::string(what)};
    }
  }

 private:
  const std::string& path_;
  const toml::table& table_;
  std::size_t line_;
  std::set<std::string, std::less<>> read_;
};

}  // namespace kvrsig_serve

#endif  // KVRSIG_SERVE_TOML_KEYS_H

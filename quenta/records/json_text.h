// The little JSON the station writes and reads back: its records are flat
// objects of strings, integers and nulls, one per line.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace jsontext {

// A string literal of `text`, quotes included; control characters escaped.
std::string Quote(const std::string& text);

// One value of a flat object.
struct Value {
  enum class Kind { kNull, kString, kNumber, kBool } kind = Kind::kNull;
  std::string text;  // kString: the string; kNumber: the number as written
  bool flag = false;
};

// A flat object ({"key": value, ...} with no nesting); nullopt for anything
// else, a line cut off included.
std::optional<std::map<std::string, Value>> ParseFlatObject(const std::string& line);

}  // namespace jsontext

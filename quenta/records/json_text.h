// The little JSON the station writes and reads back: its records are flat
// objects of strings, integers and nulls, one per line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace jsontext {

// A string literal of `text`, quotes included; control characters escaped,
// bytes that are no UTF-8 given as U+FFFD (the text stays JSON).
std::string Quote(const std::string& text);

// One value of a flat object.
struct Value {
  enum class Kind { kNull, kString, kNumber, kBool } kind = Kind::kNull;
  std::string text;  // kString: the string; kNumber: the number as written
  bool flag = false;
};

// The members of a flat object in the order written. Reused from line to
// line, it keeps its strings' room: a year of records parses without a
// heap allocation per field.
using FlatObject = std::vector<std::pair<std::string, Value>>;

// A flat object ({"key": value, ...} with no nesting) into `out`; false for
// anything else, a line cut off included.
bool ParseFlatObject(const std::string& line, FlatObject& out);
// The value of `key` (the last one, where a key is written twice); null when
// it is not there.
const Value* Find(const FlatObject& object, std::string_view key);

}  // namespace jsontext

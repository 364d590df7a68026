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
  std::string_view text;  // kString: the string; kNumber: the number as written
  bool flag = false;
};

// The members of a flat object in the order written. Their keys and texts
// are read in place: they point into the line parsed (valid while it is),
// or, for a string written with escapes, into the object's own room. Reused
// from line to line, a year of records parses without a copy or a heap
// allocation per field.
class FlatObject {
 public:
  std::vector<std::pair<std::string_view, Value>> members;

 private:
  friend class Parser;
  std::string m_room;  // strings with escapes, decoded; never longer than the line
};

// A flat object ({"key": value, ...} with no nesting) into `out`; false for
// anything else, a line cut off included.
bool ParseFlatObject(std::string_view line, FlatObject& out);
// The value of `key` (the last one, where a key is written twice); null when
// it is not there.
const Value* Find(const FlatObject& object, std::string_view key);

}  // namespace jsontext

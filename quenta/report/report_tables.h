// The names and units the report keeps as it reads: each text once, found
// by its text without making a string of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace report::detail {

uint64_t Hash(std::string_view text);

// Names of a kind (stations, causes, firmware...): few, each met again and
// again; the last one found is tried first (a file's records share their
// station and mostly their firmware). No cap short of memory.
class NameTable {
 public:
  uint32_t Of(std::string_view name);
  // `a` + " " + `b` without joining them first.
  uint32_t Of(std::string_view a, std::string_view b);
  const std::string& operator[](uint32_t i) const { return m_names[i]; }
  size_t size() const { return m_names.size(); }
  // As the list the figures read.
  operator const std::vector<std::string>&() const { return m_names; }

 private:
  uint32_t Add(std::string name);
  std::vector<std::string> m_names;
  std::unordered_map<std::string, uint32_t> m_index;
  uint32_t m_last = UINT32_MAX;
  std::string m_joined;  // kept from call to call
};

// Units by their key (a USB serial, or the station's name for one without):
// a year holds a million of them, kept once in one block of text and found
// through an open-addressing table, not a string per unit. An empty key is
// a unit of its own each time.
class UnitKeys {
 public:
  void Reserve(size_t units);
  uint32_t Of(std::string_view key);
  std::string_view Key(uint32_t unit) const;
  size_t Size() const { return m_start.size(); }

 private:
  std::string m_text;
  std::vector<uint32_t> m_start;  // unit -> where its key starts; the next unit's start ends it
  std::vector<uint64_t> m_slots;  // by the key's hash: its hash's top and unit + 1; 0 free
  size_t m_indexed = 0;
};

}  // namespace report::detail

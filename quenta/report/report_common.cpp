#include "report_internal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <span>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "json_text.h"
#include "record_fields.h"
#include "shiftmemory.h"
#include "shown.h"

namespace report::detail {

bool Digits(const std::string& s, size_t from, size_t n) {
  for (size_t i = from; i < from + n; ++i)
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
  return true;
}

std::string LocalStart(const JobRecord& r) { return records::LocalText(r.startedMs, r.utcOffsetMinutes); }

// Nearest rank: the smallest value with at least p of the values at or below
// it. The median and the 90th percentile of one list: the second is sought
// only above the first.
size_t Rank(size_t n, double p) {
  const size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(n)));
  return rank == 0 ? 0 : rank - 1;
}
void MedianAndP90(std::vector<int32_t>& ms, double& median, double& p90) {
  median = p90 = -1;
  if (ms.empty()) return;
  const size_t m = Rank(ms.size(), 0.5), n = Rank(ms.size(), 0.9);
  std::nth_element(ms.begin(), ms.begin() + static_cast<long>(m), ms.end());
  median = ms[m] / 1000.0;
  std::nth_element(ms.begin() + static_cast<long>(m), ms.begin() + static_cast<long>(n), ms.end());
  p90 = ms[n] / 1000.0;
}

std::string Number(double v, int decimals) {
  if (v < 0) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

std::string JsonNumber(double v, int decimals) { return v < 0 ? "null" : Number(v, decimals); }

std::string Plural(unsigned n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

// A cause's next steps, ties shown as ties.
std::string StepsText(const std::vector<std::string>& steps) {
  if (steps.empty()) return "-";
  std::string text;
  for (const std::string& step : steps) text += (text.empty() ? "" : " / ") + step;
  return steps.size() > 1 ? text + " (as often each)" : text;
}

std::string Percent(double v) { return v < 0 ? "-" : Number(v * 100, 1) + " %"; }

// A cell of our own making (a number, a time): quoted where it must be.
std::string CsvField(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// Every text cell of every CSV: a text that comes from outside (a terminal's
// answer, a station's name, the line's configuration) is shown as text (its
// control characters and bidi overrides written out), and one that may start,
// after blanks (ASCII or Unicode: a no-break or ideographic space), with a sign
// a spreadsheet runs as a formula (=, +, -, @, or their full-width forms) goes
// with a leading quote, as does one that starts with any blank but a space.
std::string CsvText(const std::string& raw) {
  const std::string s = say::Shown(raw);
  size_t at = 0;
  while (const size_t n = say::BlankAt(s, at)) at += n;
  bool formula = at > 0 && at < s.size() && s[0] != ' ';
  if (at < s.size()) {
    formula = formula || std::strchr("=+-@", s[at]) != nullptr;
    // U+FF1D, U+FF0B, U+FF0D, U+FF20 in UTF-8.
    if (s.compare(at, 2, "\xEF\xBC") == 0 && at + 2 < s.size())
      formula = formula || std::strchr("\x9D\x8B\x8D", s[at + 2]) != nullptr;
    if (s.compare(at, 3, "\xEF\xBC\xA0") == 0) formula = true;
  }
  return CsvField(formula ? "'" + s : s);
}

uint64_t Hash(std::string_view text) {
  uint64_t h = 1469598103934665603ull;
  for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return h;
}

// Why a line that is no record was skipped.
void Classify(const std::string& line, bool lastWithoutEnd, Skipped& skipped) {
  jsontext::FlatObject object;
  if (!jsontext::ParseFlatObject(line, object)) {
    if (lastWithoutEnd) ++skipped.cutOff;
    else ++skipped.notJson;
    return;
  }
  const jsontext::Value* schema = jsontext::Find(object, "schema");
  if (schema && schema->kind == jsontext::Value::Kind::kNumber &&
      std::strtoll(schema->text.c_str(), nullptr, 10) > records::kSchema)
    ++skipped.laterSchema;
  else
    ++skipped.fieldsMissing;
}

}  // namespace report::detail

#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "json_text.h"

namespace report {
namespace {

using records::JobRecord;

bool Digits(const std::string& s, size_t from, size_t n) {
  for (size_t i = from; i < from + n; ++i)
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
  return true;
}

std::string LocalStart(const JobRecord& r) { return records::LocalText(r.startedMs, r.utcOffsetMinutes); }

// Nearest rank: the smallest value with at least p of the values at or below it.
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size())));
  if (rank == 0) rank = 1;
  return v[rank - 1];
}

std::string Number(double v, int decimals) {
  if (v < 0) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

std::string JsonNumber(double v, int decimals) { return v < 0 ? "null" : Number(v, decimals); }

std::string Percent(double v) { return v < 0 ? "-" : Number(v * 100, 1) + " %"; }

std::string CsvField(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

bool ReadFile(const std::filesystem::path& file, std::vector<JobRecord>& out, unsigned& unreadable) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    if (auto r = records::FromJsonLine(line)) out.push_back(std::move(*r));
    else ++unreadable;
  }
  return true;
}

}  // namespace

bool WindowBoundWellFormed(const std::string& t) {
  if (t.empty()) return true;
  const bool date = t.size() >= 10 && Digits(t, 0, 4) && t[4] == '-' && Digits(t, 5, 2) && t[7] == '-' && Digits(t, 8, 2);
  if (!date) return false;
  if (t.size() == 10) return true;
  if (t.size() != 16 && t.size() != 19) return false;
  if (t[10] != 'T' || !Digits(t, 11, 2) || t[13] != ':' || !Digits(t, 14, 2)) return false;
  return t.size() == 16 || (t[16] == ':' && Digits(t, 17, 2));
}

bool InWindow(const JobRecord& r, const Window& w) {
  const std::string at = LocalStart(r);
  if (!w.since.empty() && at < w.since) return false;
  if (w.until.empty()) return true;
  if (w.until.size() == 10) return at.compare(0, 10, w.until) <= 0;
  return at < w.until;
}

Figures Compute(const std::vector<const JobRecord*>& jobs) {
  Figures f;
  std::vector<const JobRecord*> sorted(jobs);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const JobRecord* a, const JobRecord* b) { return a->startedMs < b->startedMs; });
  std::set<std::string> seen;
  std::vector<double> times;
  int64_t firstStart = 0, lastEnd = 0;
  for (const JobRecord* r : sorted) {
    ++f.jobs;
    const bool ok = r->result == records::kSuccess;
    if (ok) ++f.succeeded;
    else if (r->result == records::kRefused) ++f.refused;
    else ++f.failed;
    if (f.jobs == 1 || r->startedMs < firstStart) firstStart = r->startedMs;
    if (f.jobs == 1 || r->endedMs > lastEnd) lastEnd = r->endedMs;
    if (ok) times.push_back(static_cast<double>(r->endedMs - r->startedMs) / 1000.0);
    if (r->result == records::kRefused) continue;
    if (r->usbSerial.empty() || seen.insert(r->usbSerial).second) {
      ++f.units;
      if (ok) ++f.firstPassUnits;
    }
  }
  if (f.units > 0) f.firstPassYield = static_cast<double>(f.firstPassUnits) / f.units;
  const double hours = static_cast<double>(lastEnd - firstStart) / 3600000.0;
  if (f.jobs > 0 && hours * 60 >= 1) f.unitsPerHour = f.succeeded / hours;
  f.medianJobS = Percentile(times, 0.5);
  f.p90JobS = Percentile(times, 0.9);
  return f;
}

Summary Summarize(const std::vector<JobRecord>& jobs, const Window& window, unsigned unreadableLines) {
  Summary s;
  s.since = window.since;
  s.until = window.until;
  s.unreadableLines = unreadableLines;
  std::vector<const JobRecord*> all;
  std::map<std::string, std::map<std::string, std::vector<const JobRecord*>>> groups;
  int64_t firstStart = 0, lastEnd = 0;
  const JobRecord* firstJob = nullptr;
  const JobRecord* lastJob = nullptr;
  for (const JobRecord& r : jobs) {
    if (!InWindow(r, window)) continue;
    all.push_back(&r);
    if (!firstJob || r.startedMs < firstStart) firstJob = &r, firstStart = r.startedMs;
    if (!lastJob || r.endedMs > lastEnd) lastJob = &r, lastEnd = r.endedMs;
    groups["day"][LocalStart(r).substr(0, 10)].push_back(&r);
    char slot[16];
    std::snprintf(slot, sizeof slot, "%02d %s", r.slot, records::SlotName(r.slot));  // "01 One" sorts before "10 Ten"
    groups["slot"][r.slot ? std::string(slot) : "none"].push_back(&r);
    groups["group"][r.group >= 0 ? std::to_string(r.group) : "none"].push_back(&r);
    if (r.result != records::kSuccess) groups["cause"][r.cause.empty() ? "unknown" : r.cause].push_back(&r);
    groups["station"][r.station.empty() ? "unknown" : r.station].push_back(&r);
  }
  if (firstJob) s.first = LocalStart(*firstJob);
  if (lastJob) s.last = records::LocalText(lastJob->endedMs, lastJob->utcOffsetMinutes);
  s.all = Compute(all);
  for (const auto& [table, keys] : groups)
    for (const auto& [key, list] : keys) s.tables[table][key] = Compute(list);
  return s;
}

bool ReadRecords(const std::string& path, std::vector<JobRecord>& out, unsigned& unreadable, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(path, ec))
      if (entry.path().extension() == ".jsonl" && entry.is_regular_file(ec)) files.push_back(entry.path());
    if (ec) return error = path + ": " + ec.message(), false;
    std::sort(files.begin(), files.end());
    for (const auto& f : files)
      if (!ReadFile(f, out, unreadable)) return error = f.string() + " cannot be read", false;
    return true;
  }
  if (!fs::exists(path, ec)) return error = path + ": no such file or folder", false;
  if (!ReadFile(path, out, unreadable)) return error = path + " cannot be read", false;
  return true;
}

std::string RenderText(const Summary& s) {
  std::string o;
  o += "Jobs " + (s.first.empty() ? std::string("(none)") : "from " + s.first + " to " + s.last);
  if (!s.since.empty() || !s.until.empty())
    o += " (asked: " + (s.since.empty() ? std::string("start") : s.since) + " to " +
         (s.until.empty() ? std::string("now") : s.until) + ")";
  o += "\n";
  const Figures& a = s.all;
  o += "  " + std::to_string(a.jobs) + " job(s): " + std::to_string(a.succeeded) + " flashed, " +
       std::to_string(a.failed) + " failed, " + std::to_string(a.refused) + " refused\n";
  o += "  units " + std::to_string(a.units) + ", first-pass yield " + Percent(a.firstPassYield) + "\n";
  o += "  units per hour " + (a.unitsPerHour < 0 ? std::string("-") : Number(a.unitsPerHour, 1)) +
       ", job time median " + (a.medianJobS < 0 ? std::string("-") : Number(a.medianJobS, 1) + " s") + ", 90th percentile " +
       (a.p90JobS < 0 ? std::string("-") : Number(a.p90JobS, 1) + " s") + "\n";
  if (s.unreadableLines)
    o += "  " + std::to_string(s.unreadableLines) + " line(s) skipped: not a whole record (a cut-off last line)\n";
  static const char* const kOrder[] = {"day", "slot", "group", "cause", "station"};
  for (const char* table : kOrder) {
    const auto it = s.tables.find(table);
    if (it == s.tables.end()) continue;
    o += std::string("\nPer ") + table + (std::string(table) == "cause" ? " (jobs that did not succeed)" : "") + "\n";
    char head[160];
    std::snprintf(head, sizeof head, "  %-20s %6s %8s %7s %8s %10s %9s %9s\n", table, "jobs", "flashed", "failed",
                  "refused", "1st-pass", "median s", "p90 s");
    o += head;
    for (const auto& [key, f] : it->second) {
      char row[200];
      std::snprintf(row, sizeof row, "  %-20s %6u %8u %7u %8u %10s %9s %9s\n", key.c_str(), f.jobs, f.succeeded,
                    f.failed, f.refused, Percent(f.firstPassYield).c_str(),
                    f.medianJobS < 0 ? "-" : Number(f.medianJobS, 1).c_str(),
                    f.p90JobS < 0 ? "-" : Number(f.p90JobS, 1).c_str());
      o += row;
    }
  }
  return o;
}

namespace {
std::string FiguresJson(const Figures& f) {
  return "{\"jobs\": " + std::to_string(f.jobs) + ", \"succeeded\": " + std::to_string(f.succeeded) +
         ", \"failed\": " + std::to_string(f.failed) + ", \"refused\": " + std::to_string(f.refused) +
         ", \"units\": " + std::to_string(f.units) + ", \"first_pass_units\": " + std::to_string(f.firstPassUnits) +
         ", \"first_pass_yield\": " + JsonNumber(f.firstPassYield, 4) +
         ", \"units_per_hour\": " + JsonNumber(f.unitsPerHour, 2) + ", \"median_job_s\": " + JsonNumber(f.medianJobS, 3) +
         ", \"p90_job_s\": " + JsonNumber(f.p90JobS, 3) + "}";
}
std::string CsvRow(const std::string& table, const std::string& key, const Figures& f) {
  return CsvField(table) + "," + CsvField(key) + "," + std::to_string(f.jobs) + "," + std::to_string(f.succeeded) + "," +
         std::to_string(f.failed) + "," + std::to_string(f.refused) + "," + std::to_string(f.units) + "," +
         std::to_string(f.firstPassUnits) + "," + Number(f.firstPassYield, 4) + "," + Number(f.unitsPerHour, 2) + "," +
         Number(f.medianJobS, 3) + "," + Number(f.p90JobS, 3) + "\n";
}
}  // namespace

std::string RenderJson(const Summary& s) {
  using jsontext::Quote;
  auto optional = [](const std::string& t) { return t.empty() ? std::string("null") : Quote(t); };
  std::string o = "{\"since\": " + optional(s.since) + ", \"until\": " + optional(s.until) +
                  ", \"first\": " + optional(s.first) + ", \"last\": " + optional(s.last) +
                  ", \"unreadable_lines\": " + std::to_string(s.unreadableLines) + ", \"all\": " + FiguresJson(s.all);
  for (const auto& [table, keys] : s.tables) {
    o += ", " + Quote("per_" + table) + ": {";
    bool first = true;
    for (const auto& [key, f] : keys) {
      o += (first ? "" : ", ") + Quote(key) + ": " + FiguresJson(f);
      first = false;
    }
    o += "}";
  }
  return o + "}\n";
}

std::string RenderCsv(const Summary& s) {
  std::string o =
      "table,key,jobs,succeeded,failed,refused,units,first_pass_units,first_pass_yield,units_per_hour,median_job_s,"
      "p90_job_s\n";
  o += CsvRow("all", "all", s.all);
  for (const auto& [table, keys] : s.tables)
    for (const auto& [key, f] : keys) o += CsvRow(table, key, f);
  return o;
}

}  // namespace report

// The line's figures over the station's job records: totals per day, slot,
// group, cause and station, first-pass and final yield, units per hour of
// production and job times.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "jobrecord.h"
#include "report_tables.h"

namespace report {

class FileSummer;
struct FileSummary;
class UnitBook;

// The window of jobs counted, by each job's local start time. `since`
// "2026-12-17" or "2026-12-17T06:00" (inclusive); `until` the same form,
// exclusive, except that a bare date counts its whole day.
struct Window {
  std::string since, until;
};
bool InWindow(const records::JobRecord& r, const Window& w);
// A real calendar date, or date and time, of the accepted forms.
bool WindowBoundWellFormed(const std::string& text);
// Whether a window's since comes after its until (nothing could be in it).
bool WindowEmptyByItsBounds(const Window& w);

// A window as milliseconds on the stations' local clocks: a job is in it
// when its local start, to the second, is at or after `from` and before
// `to`, as InWindow judges it.
struct LocalWindow {
  int64_t from = INT64_MIN, to = INT64_MAX;
  static LocalWindow Of(const Window& w);
  bool Holds(int64_t startedMs, int offsetMinutes) const {
    int64_t at = startedMs + offsetMinutes * 60000LL;
    at -= ((at % 1000) + 1000) % 1000;
    return at >= from && at < to;
  }
};

// Which jobs a report counts: the window and the filters (empty: any).
struct Options {
  Window window;
  int slot = -1;          // 0 none, 1..10; -1 any
  std::string station;    // "" any
  int group = -2;         // -1 none, 0..4; -2 any
  std::string unit;       // a USB serial number; "" any
  int64_t gapMs = 10 * 60 * 1000;  // longer with no job running is not production
};

// The figures of a set of jobs.
struct Figures {
  unsigned jobs = 0, succeeded = 0, failed = 0, refused = 0;
  // Units: one per USB serial number; a job without one is a unit of its
  // own. Refused jobs reached no terminal and count as no unit. A unit is
  // counted where (and when) its first job in the records read ran; its
  // first job decides first pass, its last job the final yield.
  unsigned units = 0, firstPassUnits = 0, finalUnits = 0;
  double firstPassYield = -1;  // firstPassUnits / units; -1 no unit
  double finalYield = -1;      // finalUnits / units; -1 no unit
  double productionHours = 0;  // time with jobs running, gaps up to Options::gapMs included
  double unitsPerHour = -1;    // succeeded per production hour; -1 under a minute of it
  double medianJobS = -1, p90JobS = -1;  // started to ended, successful jobs; -1 none
};

// Why lines were skipped.
struct Skipped {
  unsigned cutOff = 0;         // the last line of a file, without its end: a write cut off
  unsigned notJson = 0;        // a line that is no JSON object (a log line)
  unsigned laterSchema = 0;    // a record of a schema newer than this program reads
  unsigned fieldsMissing = 0;  // a JSON object that is no whole record (a date not in the calendar too)
  unsigned implausible = 0;    // a record no station writes: it ends before it starts, lasts over a day,
                               // or acknowledged more blocks than it had
  unsigned Total() const { return cutOff + notJson + laterSchema + fieldsMissing + implausible; }
};

struct Summary {
  std::string since, until;           // as asked
  std::string first, last;            // local start of the first job and end of the last
  unsigned unreadableLines = 0;       // every line skipped
  Skipped skipped;
  unsigned duplicates = 0;            // records read twice, counted once
  unsigned conflicts = 0;             // record ids read again with other content: the first counts
  // Jobs without a USB serial number, and of them those counted by the unit
  // the station took them to be (where and when it was plugged); the rest
  // each count as a unit of their own (records of older stations).
  unsigned jobsWithoutSerial = 0, jobsToldApart = 0;
  Figures all;
  // Table name ("day", "slot", "group", "cause", "station", "firmware",
  // "hour", "slot_cause") -> key -> figures.
  std::map<std::string, std::map<std::string, Figures>> tables;
  // Per cause, the next step its records gave the operator most often;
  // several when they were given as often.
  std::map<std::string, std::vector<std::string>> nextSteps;
  // Slots whose failures stand out, weighed as the station weighs them:
  // failures on the path of units that failed on no other slot, and that the
  // station did not take for the unit's, at a quarter of the slot's jobs or
  // more and twice the other slots' rate or more: 3 of them from 2 units, or
  // 2 where the station marked the slot. "01 One" -> why (the evidence, what
  // was left out, the station's mark).
  std::map<std::string, std::string> suspectSlots;
  // Slots the station marked suspect that are not flagged above: "01 One" ->
  // when, and why the records do not bear it out.
  std::map<std::string, std::string> stationMarked;
  // Every unit counted, never flashed first (with --units).
  struct Unit {
    std::string serial;        // "" a job without one
    std::string toldApart;     // without a serial: the unit the station took it to be, "~Seven-3/082549 at Line 2 station 7"
    unsigned jobs = 0;
    // The start of its first and last job, in the station's local time then.
    int64_t firstMs = 0, lastMs = 0;
    int16_t firstOffset = 0, lastOffset = 0;
    std::string FirstAt() const;  // "2026-12-17T09:30:05"
    std::string LastAt() const;
    std::string firstResult, lastResult;
    std::string slots;          // the slots it was tried on, "One, Three"
    std::string causes;         // of its failed jobs, "unplugged x2, bad-answer"
    bool toldSetAside = false;  // a job's next step was to set it aside
  };
  std::vector<Unit> units;
  // One unit's jobs, in order (with --unit).
  struct Step {
    std::string at, station, slot, result, cause;
  };
  std::vector<Step> history;
  // Failures per slot through the jobs' span, for the page's heat map: cells
  // of `minutes` (10 for a shift, so that a ten-minute outage shows as one
  // cell; longer for a longer span, at most kHeatCells cells), from
  // `startMs` (local time). Per slot ("01 One") its jobs and failures in
  // each cell.
  struct HeatMap {
    int64_t startMs = 0;
    int minutes = 0;  // 0: no job
    std::vector<std::string> slots;
    std::vector<std::vector<unsigned>> jobs, failed;  // [slot][cell]
  };
  static constexpr size_t kHeatCells = 72;
  HeatMap heat;
  // Slots the station marked suspect while a job counted here ended.
  unsigned slotsMarked = 0;
  // What the records say of the line's faults where they carry it (the hubs
  // the station marked, the time it could not flash for a fault of its own):
  // -1 when they say nothing of it.
  int hubsMarked = -1;
  double downtimeMinutes = -1;
  unsigned recordsRead = 0;            // records read, duplicates left out
  std::vector<std::string> versions;   // of the station programs that wrote them
};

// The records as they are read, kept small: a line's year of them fits.
class Collector {
 public:
  Collector();
  ~Collector();
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;
  // About how many records will come (a hint): room made once, not grown.
  void Reserve(size_t records);
  // A record; `line` (its text, when read from a file) tells a record of
  // schema 1, which has no record id, read twice, and a record read again
  // under its id from one that came with other content. False for a
  // duplicate.
  bool Add(const records::JobRecord& r, std::string_view line = {});
  // Called with each record as it is added (not its duplicates): the job
  // list goes out as it is read.
  void OnRecord(std::function<void(const records::JobRecord&)> f) { m_onRecord = std::move(f); }
  bool ListsRecords() const { return static_cast<bool>(m_onRecord); }
  // Whether the record is one `options` count (window and filters).
  static bool Selected(const records::JobRecord& r, const Options& options);
  void Skip(const Skipped& more);
  // A record under an id read before with other content (or, from the
  // line's database, a record it kept apart so): counted where the
  // options select it.
  void AddConflict(const records::JobRecord& r);
  // `withUnits`: fill Summary::units (and its history with Options::unit).
  Summary Finish(const Options& options, bool withUnits = false) const;
  // For a list of units alone: the jobs `options` select go straight into
  // their units as they are taken in, none kept (a year's list then needs
  // memory by its units, not its records). Before any record; Finish then
  // gives the counts of what was read, and the units come from EachUnit.
  void ListUnitsOnly(const Options& options);
  // The units listed (ListUnitsOnly), in the list's order, one at a time.
  void EachUnit(const std::function<void(const Summary::Unit&)>& each) const;
  struct UnitTotals {
    unsigned units = 0, never = 0, setAside = 0;
  };
  UnitTotals CountUnits() const;

  // What one stretch of a records file adds, read apart from the others (on
  // a thread of its own) and taken in in the order of the files.
  class Part;
  // A file records are read from; its number names it to the parts read
  // from it.
  uint32_t AddSource(const std::string& path);
  void Take(Part& part);
  // A record read again under its id is told from its first copy by the
  // two lines' texts, read back here once every file is read: a year's
  // lines are never hashed for the few that come twice.
  void SettleRepeats();
  // A file not read, its summary standing for it: its lines and records
  // counted, its units' jobs weighed for their first and last job. After
  // every part is taken in.
  void AddSummary(uint32_t source, const FileSummary& summary);

 private:
  // What the station said of a job.
  static constexpr uint8_t kToldSetAside = 1;   // the operator was told to set the unit aside
  static constexpr uint8_t kStationMarked = 2;  // the slot was suspect as the job ended
  static constexpr uint8_t kJudgedUnit = 4;     // the failure was taken to speak of the unit
  struct Job {
    int64_t started;
    int32_t lasted;  // ms from start to end
    uint32_t unit;
    int16_t offsetMinutes;
    uint32_t station, cause, firmware;  // indexes of their names: no cap short of memory
    int8_t slot, group;
    uint8_t result;  // 0 success, 1 failed, 2 refused
    uint8_t serialless;  // 0 with a serial, 1 told apart by the station, 2 a unit of its own
    uint8_t marks;       // kToldSetAside | kStationMarked | kJudgedUnit
    int64_t Ended() const { return started + lasted; }
  };
  // Names, units and next steps as one reader has them (the collector's
  // own, or a part's, taken in later).
  struct Tables {
    detail::NameTable stations, causes, firmware, nextSteps, versions;
    detail::UnitKeys units;
  };
  // A record into `job` of `t`'s names; false (counted in `skipped`) for
  // one no station writes. `key` is the caller's room.
  static bool ToJob(const records::JobRecord& r, Tables& t, Job& job, std::string& key, Skipped& skipped);
  // The digest that tells a record from others (its id, or for schema 1
  // its whole line); 0 for none.
  static uint64_t IdDigest(const records::JobRecord& r, std::string_view line);

  // The parts of Finish, one for each of the summary's tables.
  // Per job: whether it is its unit's first (1), and whether that unit's last
  // job succeeded (2), over every record read.
  std::vector<uint8_t> UnitMarks() const;
  // The jobs the options select, by start; the summary's span and serial
  // counts from them.
  std::vector<uint32_t> SelectJobs(const Options& o, Summary& s) const;
  // The figures of a group of jobs in start order; `times` is the caller's,
  // reused from group to group.
  Figures FiguresOf(const std::vector<uint32_t>& jobs, const std::vector<uint8_t>& unitMark, int64_t gapMs,
                    std::vector<int32_t>& times) const;
  // The tables by day, hour, slot, group, cause, station, firmware, slot and
  // hour, slot and cause.
  void AddKeyedTables(const std::vector<uint32_t>& jobs, const std::vector<uint8_t>& unitMark, int64_t gapMs,
                      Summary& s) const;
  void AddNextSteps(const std::vector<uint32_t>& jobs, Summary& s) const;
  void AddSuspectSlots(const std::vector<uint32_t>& jobs, Summary& s) const;
  void AddUnits(const std::vector<uint32_t>& jobs, const Options& o, Summary& s) const;
  // The heat map and the slots the station marked.
  void AddHeatMap(const std::vector<uint32_t>& jobs, Summary& s) const;

  // Kept among the serials: a unit the station told apart without one,
  // under the station's name ("\x1f<station>\x1f~Seven-3/082549").
  static bool ToldApart(std::string_view key) { return !key.empty() && key[0] == '\x1f'; }
  std::string_view SerialOf(uint32_t unit) const { return m_t.units.Key(unit); }
  size_t UnitCount() const { return m_t.units.Size(); }
  // Whether `hash` was seen before; it is afterwards. `content` tells the
  // record's text (Content*), 0 unknown: seen before with another text, it
  // is a conflict, not the record read twice.
  bool SeenBefore(uint64_t hash, uint64_t content);
  // A record's text: a digest of it, or where it can be read again (its
  // source and offset) for a record of a file.
  static uint64_t ContentDigest(std::string_view line);
  static uint64_t ContentAt(uint32_t source, uint64_t offset);

  // Whether the options select the job (window and filters).
  bool JobSelected(const Job& j, const Options& o, const LocalWindow& w) const;
  // A job as its unit's list keeps it.
  static void BookJob(const Job& j, UnitBook& book);
  void EachUnit(const UnitBook& book, const std::function<void(const Summary::Unit&)>& each) const;
  // A job taken in: kept (with its next step, UINT32_MAX none), or in a list
  // of units alone, booked to its unit.
  void Keep(const Job& j, uint32_t nextStep);

  // Whether a unit's first job read is its first at all (false: the files
  // not read hold an earlier one), and whether its last job, read or not,
  // flashed it; `first` and `last` are its first and last job read.
  bool FirstOfAll(uint32_t unit, uint32_t first, uint32_t last, bool& flashed) const;
  uint32_t SourceOfJob(uint32_t job) const;

  std::vector<Job> m_jobs;
  // A list of units alone (ListUnitsOnly): what it selects, and the units.
  bool m_unitsOnly = false;
  Options m_only;
  LocalWindow m_onlyWindow;
  std::unique_ptr<UnitBook> m_book;
  std::vector<std::pair<uint32_t, uint32_t>> m_jobSources;  // (first job, its source), as parts are taken in
  // Per unit, its jobs in files not read (their summaries'); empty when
  // every file was read.
  struct Outside {
    int64_t first = INT64_MAX, last = INT64_MIN;
    uint32_t firstSource = 0, lastSource = 0;
    bool lastFlashed = false;
  };
  std::vector<Outside> m_outside;
  std::unordered_map<uint64_t, uint32_t> m_unitOfDigest;  // made for the first summary
  std::vector<uint64_t> m_unitBits;                       // the digests' low bits, beside it
  unsigned m_summarized = 0;  // records in files not read
  Tables m_t;
  // The figures read the names by these.
  const detail::NameTable& m_stations = m_t.stations;
  const detail::NameTable& m_causes = m_t.causes;
  const detail::NameTable& m_firmware = m_t.firmware;
  const detail::NameTable& m_nextSteps = m_t.nextSteps;
  const detail::NameTable& m_versions = m_t.versions;
  // The next step of each job kept that did not succeed and gave one: (job,
  // next step), by job.
  std::vector<std::pair<uint32_t, uint32_t>> m_stepOf;
  std::vector<uint64_t> m_seenSlots;    // hashes of the record ids (or lines) read; 0 free
  std::vector<uint64_t> m_seenContent;  // beside each, its first text (Content*); 0 unknown
  size_t m_seenCount = 0;
  // Records read again whose texts are compared once the files are read:
  // (the first's, this one's).
  std::vector<std::pair<uint64_t, uint64_t>> m_repeats;
  std::vector<std::string> m_sources;
  unsigned m_conflicts = 0;
  std::vector<records::JobRecord> m_conflicting;  // each conflict's record, as far as Selected looks
  unsigned m_conflictsKnown = 0;  // of m_conflicts, those in m_conflicting
  Skipped m_skipped;
  unsigned m_duplicates = 0;
  std::string m_key;  // room for a unit's key
  std::function<void(const records::JobRecord&)> m_onRecord;
};

Summary Summarize(const std::vector<records::JobRecord>& jobs, const Options& options);
Summary Summarize(const std::vector<records::JobRecord>& jobs, const Window& window, unsigned unreadableLines);

// Takes records text line by line, as every reader of records does: a
// byte-order mark before the first, line ends and blank lines dropped, lines
// that are no record counted by why.
class LineReader {
 public:
  explicit LineReader(Collector& into) : m_into(into) {}
  ~LineReader();  // hands the skipped lines' count to the collector
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  // `line` without its '\n' (it may be changed); `lastWithoutEnd`: the
  // text ended without one.
  void Take(std::string& line, bool lastWithoutEnd);

 private:
  Collector& m_into;
  Skipped m_skipped;
  records::LineParser m_parser;
  records::JobRecord m_record;  // its strings keep their room from line to line
  bool m_first = true;
};

// How the files of a path are read.
struct Reading {
  // The report's window and filters: a file whose summary shows it holds
  // none of the jobs they select is not read; its summary stands for it.
  const Options* only = nullptr;
  // The folder of the files' summaries (SummaryFolder()); "" none: every
  // file is read.
  std::string summaries;
  // When given: counts the files read, and those a summary stood in for.
  size_t* filesRead = nullptr;
  size_t* filesSummed = nullptr;
};

// Reads "-" (standard input), a records file, or every "*.jsonl" under a
// folder and its subfolders (a collector's or a share's per-station folders)
// into `into`. False with `error` when the path cannot be read. A file of a
// folder that cannot be read is left out, the others read: `error` says
// which and why, `leftOut` (when given) gets its name.
bool ReadRecords(const std::string& path, Collector& into, std::string& error,
                 std::vector<std::string>* leftOut = nullptr, const Reading& how = {});

// The jobs themselves, one row each with every field of the record: a CSV
// header, and a row per record.
std::string JobsCsvHeader();
std::string JobCsvRow(const records::JobRecord& r);

std::string RenderText(const Summary& s);
// The shift as one self-contained page (no script, nothing fetched, inline
// SVG, A4 when printed).
std::string RenderHtml(const Summary& s);
// The line's card of what a slot tells the operator: the bars' colours, the
// four next steps' badges (the same strokes the windows draw) and what to
// do, the suspect mark, the controls the station does not use. One A4 page
// in the language shown (say::ShownLanguage), to print and hang at the line.
std::string RenderCard();
// The units (and one unit's history) as text, CSV or JSON.
std::string RenderUnitsText(const Summary& s);
std::string RenderUnitsCsv(const Summary& s);
std::string RenderUnitsJson(const Summary& s);
// The same list written through `out` a unit at a time, from `each`, which
// goes over the units in order (Collector::EachUnit): a year's units are
// never held whole as text.
enum class UnitsForm { kText, kCsv, kJson };
using EachUnitOf = std::function<void(const std::function<void(const Summary::Unit&)>&)>;
void WriteUnits(UnitsForm form, const Collector::UnitTotals& totals, const EachUnitOf& each,
                const std::function<void(const std::string&)>& out);
std::string RenderJson(const Summary& s);
// One row per table entry: table,key,jobs,succeeded,failed,refused,units,
// first_pass_units,first_pass_yield,units_per_hour,median_job_s,p90_job_s,
// final_units,final_yield,production_hours; the first row after the header
// is "all,all,...".
std::string RenderCsv(const Summary& s);

}  // namespace report

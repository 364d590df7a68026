// What the station remembers of its shift since it started: each slot's
// recent jobs and each unit's failures, weighed together. From them come the
// suspect slots and the operator's next step after a failure, so that a worn
// port or cable is blamed, not the good terminals put through it, and a bad
// terminal is set aside, not the sound slots it passed through.
//
// The evidence: a well-formed refusal by the terminal speaks of the unit; an
// unplug, no answer, garbled or out-of-sequence answer speaks of the path
// (slot, cable, port), unless the unit failed on another slot where nothing
// else explained it, or refused before. A slot is suspect by its run (path
// failures of SuspectAfter units since its last success) or by its rate
// (half of its last eight jobs, of two units or more); the mark clears after
// three units in a row are flashed there, or when the line engineer says it
// is mended.
//
// Units without a USB serial number are told apart by when and where they
// are plugged: a job on the slot a unit was told to plug into again, within
// kSameUnitWindowMs of its failure, is that unit's; so is a job on another
// slot within that time after a unit was told to use another slot, when one
// unit alone was. Anything else is a unit of its own.
// Plain C++; any thread (one lock).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "text.h"

namespace shift {

// How many failed jobs in a row make a slot suspect when DevPath.ini does
// not say ([SLOTS] SuspectAfter, read by the settings).
inline constexpr unsigned kDefaultSuspectAfter = 3;
// The jobs of a slot its rate is judged over, and how many path failures
// among them (of two units or more) mark it.
inline constexpr size_t kRecentJobs = 8;
inline constexpr size_t kRecentFailures = 3;
// Units flashed in a row on a suspect slot that clear its mark.
inline constexpr size_t kClearingUnits = 3;
// How soon a unit without a serial number is plugged again to count as the
// same unit.
inline constexpr int64_t kSameUnitWindowMs = 120000;

// What a failure speaks of.
enum class Evidence { kNone, kPath, kUnit };
const char* EvidenceText(Evidence e);  // "", "slot", "unit"
// What a failure of cause `code` (causes.h) speaks of by itself: the
// terminal's own refusal of the unit, anything else met at the terminal of
// the path, a failure of the station's set-up of neither.
Evidence EvidenceOf(const std::string& code);

// The next step that sets a unit aside.
inline constexpr char kSetAside[] = SAY_NOOP("Quenta", "set the terminal aside for repair");
bool TellsToSetAside(const std::string& next);

// One job as it starts.
struct JobStart {
  unsigned slot = 0;   // 0..9
  std::string serial;  // the unit's USB serial number; "" none
  int64_t unixMs = 0;  // when it started, UTC
};

// The unit a job is taken to be.
struct Unit {
  std::string key;        // the serial, or "slot Seven #3" for one without
  bool inferred = false;  // no serial: told apart by where and when it was plugged
  unsigned attempt = 0;   // its n-th job since the station started (1 the first)
};

// One job as it ended.
struct JobEnd {
  unsigned slot = 0;        // 0..9
  std::string serial;       // the unit's USB serial number; "" none
  bool success = false;
  std::string cause;        // a code of causes.h
  std::string brief;        // "unplugged at block 57": a failure word for word as another has this
  int64_t unixMs = 0;       // when it ended, UTC
  int utcOffsetMinutes = 0;
  std::string unit;         // the key JobStarted gave; "" takes the serial, or a unit of its own
  say::Text briefShown{};   // `brief` as the log shows it; empty: `brief` as it is
};

struct Verdict {
  // The operator's next step for a failure met at the terminal (device
  // side); empty for any other ending, which keeps its own. Records keep it
  // in English.
  say::Text next;
  // "failed before on Seven at 08:25:49"; empty for a unit with no earlier
  // failure.
  say::Text before;
  Evidence evidence = Evidence::kNone;  // what the failure was taken to speak of
  // The unit the job is now taken to be, when its failure showed it to be
  // one that was told to use another slot (a unit without a serial number
  // that fails word for word as it did); "" as it started.
  std::string unit;
  bool setAside = false;      // the unit is the likelier cause: set it aside
  bool suspect = false;       // the slot is suspect now that the job ended
  bool becameSuspect = false;
  bool cleared = false;       // the job's success cleared the slot
  // The event-log line for either change; empty when there was none.
  say::Text say;
};

class ShiftMemory {
 public:
  // `suspectAfter`: failed jobs in a row that make a slot suspect; 0 never.
  explicit ShiftMemory(unsigned suspectAfter = kDefaultSuspectAfter) : m_suspectAfter(suspectAfter) {}
  void SetSuspectAfter(unsigned n);
  unsigned SuspectAfter() const;
  // Part of the names of units without a serial number ("~Seven-3/<tag>"),
  // so that those of another run of the station are never taken for them:
  // the station's start, "20261217T082549Z".
  void SetRunTag(const std::string& tag);

  // A job starts: the unit it is taken to be.
  Unit JobStarted(const JobStart& start);
  // A job ended on a slot: the slot's jobs and the unit's history move on.
  Verdict JobEnded(const JobEnd& end);
  bool Suspect(unsigned slot) const;
  // The line engineer mended the slot: its mark and its history go. The
  // event-log line; empty for a slot that is not 0..9.
  say::Text Mended(unsigned slot);

 private:
  struct Job {
    std::string unit;
    bool success = false;
    Evidence evidence = Evidence::kNone;
    std::string brief;     // compared
    say::Text briefShown;  // told
  };
  struct Slot {
    std::deque<Job> recent;  // its last kRecentJobs device-side endings, oldest first
    std::vector<std::string> flashedSinceMark;  // units flashed in a row since it was marked
    bool suspect = false;
  };
  struct UnitFailure {
    unsigned slot;
    Evidence evidence;
    std::string brief;  // compared
    int64_t unixMs;
    int utcOffsetMinutes;
    bool slotSuspect;  // the slot was suspect then
  };
  struct UnitState {
    unsigned jobs = 0;
    std::vector<UnitFailure> failures;
  };
  // A unit without a serial number, waiting to be plugged again.
  struct Waiting {
    std::string unit;
    unsigned slot;         // where it failed
    bool sameSlot;         // told to plug it in again there; else another slot
    int64_t sinceMs;
  };

  bool UnitIsBad(const std::string& unit) const;
  bool Explained(unsigned slot, const std::string& unit) const;
  bool CountsAgainstSlot(const Job& job, unsigned slot) const;
  std::vector<const Job*> Counted(unsigned slot) const;
  bool Judge(unsigned slot, say::Text& why) const;

  mutable std::mutex m_lock;  // guards everything below
  unsigned m_suspectAfter;
  Slot m_slots[10];
  std::map<std::string, UnitState> m_units;
  std::vector<Waiting> m_waiting;
  unsigned m_unnamed = 0;  // units without a serial number met so far
  std::string m_runTag;
  std::string NewUnnamed(unsigned slot);
};

// The label of slot 0..9, "One".."Ten", as the records name it.
const char* SlotLabel(unsigned slot);
// The same as the station shows it, in the line's language.
inline say::Text SlotLabelText(unsigned slot) { return say::Text::Ours("Quenta", SlotLabel(slot)); }

}  // namespace shift

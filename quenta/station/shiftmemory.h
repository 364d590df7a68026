// What the station remembers of its shift since it started: each slot's run
// of failed jobs, and each unit's failures by its USB serial number. From it
// come the suspect slots and the operator's next step after a failure, so
// that a worn port or cable is blamed, not the good terminals put through it.
// Plain C++; any thread (one lock).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace shift {

// Default of [SLOTS] SuspectAfter: failed jobs in a row on one slot.
inline constexpr unsigned kDefaultSuspectAfter = 3;

// One job as it ended.
struct JobEnd {
  unsigned slot = 0;        // 0..9
  std::string serial;       // the unit's USB serial number; "" none
  bool success = false;
  std::string cause;        // a code of causes.h
  std::string brief;        // "unplugged at block 57"
  int64_t unixMs = 0;       // when it ended, UTC
  int utcOffsetMinutes = 0;
};

struct Verdict {
  // The operator's next step for a failure met at the terminal (device
  // side); "" for any other ending, which keeps its own.
  std::string next;
  // "failed before on Seven at 08:25:49"; "" for a unit with no earlier
  // failure or no serial number.
  std::string before;
  bool suspect = false;       // the slot is suspect now that the job ended
  bool becameSuspect = false;
  bool cleared = false;       // the job's success cleared the slot
  // The event-log line for either change; "" when there was none.
  std::string say;
};

class ShiftMemory {
 public:
  // `suspectAfter`: failed jobs in a row that make a slot suspect; 0 never.
  explicit ShiftMemory(unsigned suspectAfter = kDefaultSuspectAfter) : m_suspectAfter(suspectAfter) {}
  void SetSuspectAfter(unsigned n);
  unsigned SuspectAfter() const;

  // A job of the unit starts: its number among the unit's jobs since the
  // station started (1 the first); 0 for a unit without a serial number.
  unsigned JobStarted(const std::string& serial);
  // A job ended on a slot: the slot's run and the unit's history move on.
  Verdict JobEnded(const JobEnd& end);
  bool Suspect(unsigned slot) const;

 private:
  struct Failure {
    std::string unit;  // serial, or "" for one without
    std::string brief;
  };
  struct Slot {
    std::vector<Failure> run;  // device-side failures since the last success
    bool suspect = false;
  };
  struct UnitFailure {
    unsigned slot;
    int64_t unixMs;
    int utcOffsetMinutes;
    bool slotSuspect;  // the slot was suspect then: the failure is the slot's, not the unit's
  };
  struct Unit {
    unsigned jobs = 0;
    std::vector<UnitFailure> failures;
  };
  bool RunIsSuspect(const Slot& s) const;

  mutable std::mutex m_lock;  // guards everything below
  unsigned m_suspectAfter;
  Slot m_slots[10];
  std::map<std::string, Unit> m_units;
};

// The label of slot 0..9, "One".."Ten".
const char* SlotLabel(unsigned slot);

}  // namespace shift

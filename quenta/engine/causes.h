// Why a job failed, in words an operator can act on: each failure's stable
// code (kept in the job's record, summed by quenta-report), what happened,
// and the next step. Built from what the failed exchange met.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "frames.h"

namespace causes {

inline constexpr char kNone[] = "none";
inline constexpr char kUnplugged[] = "unplugged";         // the port went away
inline constexpr char kNoAnswer[] = "no-answer";          // nothing within the time-out
inline constexpr char kNotTaking[] = "not-taking-data";   // the request could not be written
inline constexpr char kSequence[] = "out-of-sequence";    // a frame answer for another frame
inline constexpr char kRefused[] = "refused";             // the terminal's status said no
inline constexpr char kBadAnswer[] = "bad-answer";        // an answer that is not one
inline constexpr char kPortOpen[] = "port-open";          // the port could not be opened
inline constexpr char kStationKey[] = "station-key";      // DevPath.ini's key is unusable
inline constexpr char kUnknownKey[] = "unknown-key-hash"; // no group for the terminal's key
inline constexpr char kPackage[] = "package";             // the package cannot be had or opened
inline constexpr char kImage[] = "image";                 // the image fails its MD5 or is too short
inline constexpr char kNoSlot[] = "no-slot";              // refused: no slot to show it on
inline constexpr char kStationError[] = "station-error";  // an unexpected error in the station
inline constexpr char kRecords[] = "records";             // refused: no record could be kept

// What a cause speaks of by itself: the station's own set-up, the path to
// the terminal (the slot's USB port, the cable, the line), or the unit (the
// terminal's own refusal).
enum class Side { kStation, kPath, kUnit };

// Every cause, declared once: its code and what it speaks of. A new cause is
// a code above, a row here, and where it is raised.
struct Kind {
  const char* code;
  Side side;
};
inline constexpr Kind kKinds[] = {
    {kNone, Side::kStation},       {kUnplugged, Side::kPath},  {kNoAnswer, Side::kPath},
    {kNotTaking, Side::kPath},     {kSequence, Side::kPath},   {kBadAnswer, Side::kPath},
    {kRefused, Side::kUnit},       {kPortOpen, Side::kStation}, {kStationKey, Side::kStation},
    {kUnknownKey, Side::kStation}, {kPackage, Side::kStation}, {kImage, Side::kStation},
    {kNoSlot, Side::kStation},     {kStationError, Side::kStation}, {kRecords, Side::kStation},
};
// The side of `code`; a code of no row (a later station's) speaks of the station.
Side SideOf(const std::string& code);

// A failure met between the station and the terminal (the terminal, its
// cable or the slot's USB port), as opposed to one of the station's own
// set-up: only these say anything about a unit or a slot.
inline bool DeviceSide(const std::string& code) { return SideOf(code) != Side::kStation; }

inline constexpr char kPlugAgain[] = "plug it in again";
inline constexpr char kTellEngineer[] = "tell the line engineer: ";

struct Cause {
  Cause() = default;
  Cause(std::string c, std::string w, std::string n, std::string b = {})
      : code(std::move(c)), words(std::move(w)), next(std::move(n)), brief(std::move(b)) {}
  std::string code = kNone;
  std::string words;  // what happened, "unplugged at block 3 of 130"
  std::string next;   // the operator's next step; "" none
  std::string brief;  // the same in a few words, "unplugged at block 3"
};

// A frame exchange that failed. `where`: "the start frame", "block 3 of
// 130", "the digest frame"; `brief`: the same shorter ("block 3"); `sequence`:
// the frame's.
Cause OfFrame(const std::string& where, const frames::Exchanged& seen, int sequence, uint32_t timeoutMs,
              const std::string& brief = {});
// "GOTO CCID" or "REVERT APP" answered with anything but OKAY.
Cause OfTextCommand(const char* command, const frames::Exchanged& seen, uint32_t timeoutMs);
// The key-hash query answered without status 90 00.
Cause OfKeyHashQuery(const frames::Exchanged& seen, uint32_t timeoutMs);

// Bytes a terminal sent, as words a log can hold: at most `limit` bytes, runs
// of printable ASCII in quotes as they are, every other byte as a hex pair
// ("\"OKA\" 00 0D"), never a raw control byte; more than `limit` bytes end
// in "... (N bytes)".
std::string Printable(const uint8_t* bytes, size_t count, size_t limit = 16);

// "<words>. Next: <next>." for the event log.
std::string Sentence(const Cause& c);

}  // namespace causes

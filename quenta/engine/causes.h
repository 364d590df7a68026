// Why a job failed, in words an operator can act on: each failure's stable
// code (kept in the job's record, summed by quenta-report), what happened,
// and the next step. Built from what the failed exchange met.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <utility>

#include "frames.h"
#include "text.h"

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
inline constexpr char kSignature[] = "signature";         // the image is not signed by a release key the station trusts

// What a cause speaks of by itself: the station's own set-up, the path to
// the terminal (the slot's USB port, the cable, the line), or the unit (the
// terminal's own refusal).
enum class Side { kStation, kPath, kUnit };

// The operator's next steps as records keep them (English); each is shown in
// the line's language.
inline constexpr char kPlugAgain[] = SAY_NOOP("Quenta", "plug it in again");
// "tell the line engineer: %1", with what to tell.
inline say::Text TellEngineer(const say::Text& what) {
  return say::Tr("Quenta", "tell the line engineer: %1").Arg(what);
}

// Every cause, declared once: its code as a type, the text records keep,
// what it speaks of, and the operator's next step unless the place that
// raises it knows a better one. A new cause is a code, its text above, a row
// here (in the order of the codes), and where it is raised.
enum class Code : uint8_t {
  None, Unplugged, NoAnswer, NotTaking, Sequence, BadAnswer, Refused, PortOpen,
  StationKey, UnknownKey, Package, Image, NoSlot, StationError, Records, Signature,
  Count,  // stays last: a code above it without a row does not compile
};
struct Kind {
  Code id;
  const char* code;
  Side side;
  const char* next;
};
inline constexpr char kTellEngineerOnly[] = SAY_NOOP("Quenta", "tell the line engineer");
inline constexpr Kind kKinds[] = {
    {Code::None, kNone, Side::kStation, ""},
    {Code::Unplugged, kUnplugged, Side::kPath, kPlugAgain},
    {Code::NoAnswer, kNoAnswer, Side::kPath, kPlugAgain},
    {Code::NotTaking, kNotTaking, Side::kPath, kPlugAgain},
    {Code::Sequence, kSequence, Side::kPath, kPlugAgain},
    {Code::BadAnswer, kBadAnswer, Side::kPath, kPlugAgain},
    {Code::Refused, kRefused, Side::kUnit, kPlugAgain},
    {Code::PortOpen, kPortOpen, Side::kStation, kPlugAgain},
    {Code::StationKey, kStationKey, Side::kStation, kTellEngineerOnly},
    {Code::UnknownKey, kUnknownKey, Side::kStation, kTellEngineerOnly},
    {Code::Package, kPackage, Side::kStation, kTellEngineerOnly},
    {Code::Image, kImage, Side::kStation, kTellEngineerOnly},
    {Code::NoSlot, kNoSlot, Side::kStation, ""},
    {Code::StationError, kStationError, Side::kStation, kPlugAgain},
    {Code::Records, kRecords, Side::kStation, kTellEngineerOnly},
    {Code::Signature, kSignature, Side::kStation, kTellEngineerOnly},
};
constexpr bool RowsInCodeOrder() {
  for (size_t i = 0; i < std::size(kKinds); ++i)
    if (static_cast<size_t>(kKinds[i].id) != i) return false;
  return true;
}
static_assert(RowsInCodeOrder() && std::size(kKinds) == static_cast<size_t>(Code::Count),
              "one row per code, in the order of the codes");
constexpr const Kind& KindOf(Code id) { return kKinds[static_cast<size_t>(id)]; }

// The side of `code`; a code of no row (a later station's) speaks of the station.
Side SideOf(const std::string& code);

// A failure met between the station and the terminal (the terminal, its
// cable or the slot's USB port), as opposed to one of the station's own
// set-up: only these say anything about a unit or a slot.
inline bool DeviceSide(const std::string& code) { return SideOf(code) != Side::kStation; }

// Records keep a cause's words and next step in English (`English()`); the
// station shows them in the line's language.
struct Cause {
  Cause() = default;
  // A cause with its row's next step.
  Cause(Code id, say::Text w, say::Text b = {})
      : code(KindOf(id).code), words(std::move(w)), next(say::Text::Ours("Quenta", KindOf(id).next)),
        brief(std::move(b)) {}
  // A cause whose raiser knows the next step better than its row.
  static Cause WithNext(Code id, say::Text w, say::Text n, say::Text b = {}) {
    Cause c(id, std::move(w), std::move(b));
    c.next = std::move(n);
    return c;
  }
  std::string code = kNone;
  say::Text words;  // what happened, "unplugged at block 3 of 130"
  say::Text next;   // the operator's next step; empty none
  say::Text brief;  // the same in a few words, "unplugged at block 3"
};

// A frame exchange that failed. `where`: "the start frame", "block 3 of
// 130", "the digest frame"; `brief`: the same shorter ("block 3"); `sequence`:
// the frame's.
Cause OfFrame(const say::Text& where, const frames::Exchanged& seen, int sequence, uint32_t timeoutMs,
              const say::Text& brief = {});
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
say::Text Sentence(const Cause& c);

}  // namespace causes

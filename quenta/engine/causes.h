// Why a job failed, in words an operator can act on: each failure's stable
// code (kept in the job's record, summed by quenta-report), what happened,
// and the next step. Built from what the failed exchange met.
#pragma once

#include <cstdint>
#include <string>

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

inline constexpr char kPlugAgain[] = "plug it in again";
inline constexpr char kPlugAgainOrSetAside[] = "plug it in again; if it fails the same way, set the terminal aside";
inline constexpr char kTellEngineer[] = "tell the line engineer: ";

struct Cause {
  std::string code = kNone;
  std::string words;  // what happened, "unplugged at block 3 of 130"
  std::string next;   // the operator's next step; "" none
};

// A frame exchange that failed. `where`: "the start frame", "block 3 of
// 130", "the digest frame"; `sequence`: the frame's.
Cause OfFrame(const std::string& where, const frames::Exchanged& seen, int sequence, uint32_t timeoutMs);
// "GOTO CCID" or "REVERT APP" answered with anything but OKAY.
Cause OfTextCommand(const char* command, const frames::Exchanged& seen, uint32_t timeoutMs);
// The key-hash query answered without status 90 00.
Cause OfKeyHashQuery(const frames::Exchanged& seen, uint32_t timeoutMs);

// Bytes a terminal sent, as text a log can hold: printable ASCII as it is,
// anything else as \xNN, at most `limit` bytes.
std::string Printable(const uint8_t* bytes, size_t count, size_t limit = 32);

// "<words>. Next: <next>." for the event log.
std::string Sentence(const Cause& c);

}  // namespace causes

/*
 * Turns what was seen of a failed exchange with the terminal into a cause: a code, a full wording
 * and a brief one. OfFrame, OfTextCommand and OfKeyHashQuery each let OfLine claim the failures
 * that left no answer, then check the answer's form, and only then read its status. None of them
 * has a result for success, so they are for exchanges the caller has already judged failed. SideOf
 * and Sentence serve whoever shows or sorts the causes.
 */
#include "causes.h"

#include <cstdio>
#include <cstring>

namespace causes {
namespace {

using say::Text;
using say::Tr;

std::string Seconds(uint32_t ms) {
  char text[16];
  // Whole seconds lose the decimal: 2000 gives "2 s", 1500 gives "1.5 s". The rest is rounded to a
  // tenth, so 1999 gives "2.0 s".
  if (ms % 1000 == 0) std::snprintf(text, sizeof text, "%u s", ms / 1000);
  else std::snprintf(text, sizeof text, "%.1f s", ms / 1000.0);
  return text;
}

std::string Hex2(uint8_t b) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", b);
  return text;
}

bool PrintableByte(uint8_t b) { return b >= 0x20 && b < 0x7F; }

// Brings the count into 0 to 64: the negative error values become 0, and no reader here goes past
// the reply's first 64 bytes.
size_t Got(const frames::Exchanged& seen) {
  return seen.got <= 0 ? 0 : seen.got < 64 ? static_cast<size_t>(seen.got) : 64;
}

// The outcomes that do not depend on what an answer said, at `at` ("block 3
// of 4", "GOTO CCID"); `briefAt` the same shorter ("block 3").
bool OfLine(const Text& at, const Text& briefAt, const frames::Exchanged& seen, uint32_t timeoutMs, Cause& c) {
  // Must be tested first: -2 is also below zero, so a pulled cable would otherwise be told as data
  // not taken or as no answer.
  if (seen.got == -2) {
    c = {Code::Unplugged, Tr("Quenta", "unplugged at %1").Arg(at), Tr("Quenta", "unplugged at %1").Arg(briefAt)};
  } else if (!seen.written) {
    c = {Code::NotTaking, Tr("Quenta", "the terminal took no data at %1").Arg(at),
         Tr("Quenta", "took no data at %1").Arg(briefAt)};
  } else if (seen.got <= 0) {
    c = {Code::NoAnswer, Tr("Quenta", "no answer within %1 at %2").Arg(Seconds(timeoutMs)).Arg(at),
         Tr("Quenta", "no answer at %1").Arg(briefAt)};
  } else {
    // Bytes did arrive: `c` is left untouched and the caller judges them.
    return false;
  }
  return true;
}

// A status a terminal gives a frame: two ASCII digits or capitals ("00" is
// taken, "01" refused); anything else is noise on the line.
bool FrameStatusOfProtocol(uint8_t a, uint8_t b) {
  auto ok = [](uint8_t x) { return (x >= '0' && x <= '9') || (x >= 'A' && x <= 'Z'); };
  return ok(a) && ok(b);
}

// A status word of the security chip: its first byte 61..6F or 90..9F.
bool ChipStatusOfProtocol(uint8_t sw1) { return (sw1 >= 0x61 && sw1 <= 0x6F) || (sw1 >= 0x90 && sw1 <= 0x9F); }

// A text answer is a word of printable ASCII, perhaps ended by CR LF.
bool TextAnswerOfProtocol(const uint8_t* r, size_t got) {
  while (got > 0 && (r[got - 1] == '\r' || r[got - 1] == '\n')) --got;
  // An answer of nothing but line ends is no word either.
  if (got == 0) return false;
  for (size_t i = 0; i < got; ++i)
    if (!PrintableByte(r[i])) return false;
  return true;
}

}  // namespace

Side SideOf(const std::string& code) {
  for (const Kind& k : kKinds)
    if (code == k.code) return k.side;
  // A code that kKinds does not list is put on the station's side.
  return Side::kStation;
}

// Runs of printable bytes are quoted and the others written as hex: 41 42 0D gives "AB" 0D, and
// with a limit of 2, "AB" ... (3 bytes).
std::string Printable(const uint8_t* bytes, size_t count, size_t limit) {
  std::string out;
  const size_t n = count < limit ? count : limit;
  bool inRun = false;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = bytes[i];
    if (PrintableByte(b)) {
      if (!inRun) out += out.empty() ? "\"" : " \"";
      inRun = true;
      out += static_cast<char>(b);
    } else {
      if (inRun) out += '"';
      inRun = false;
      if (!out.empty()) out += ' ';
      out += Hex2(b);
    }
  }
  if (inRun) out += '"';
  // `count` is what the caller passed; the callers here pass Got's, so a longer answer is told as
  // 64 bytes.
  if (count > n) out += " ... (" + std::to_string(count) + " bytes)";
  return out;
}

Cause OfFrame(const Text& where, const frames::Exchanged& seen, int sequence, uint32_t timeoutMs, const Text& brief) {
  const Text& shortWhere = brief.Empty() ? where : brief;
  Cause c;
  if (OfLine(where, shortWhere, seen, timeoutMs, c)) return c;
  const size_t got = Got(seen);
  const uint8_t* r = seen.reply;
  const Text garbled = Tr("Quenta", "garbled answer at %1").Arg(shortWhere);
  // Noise is told as noise before its bytes are read as a sequence number.
  if (got < 10 || r[6] != 0xFA || r[7] != 0x01) {
    c = {Code::BadAnswer,
         Tr("Quenta", "the answer was garbled at %1: received %2").Arg(where).Arg(Printable(r, got)), garbled};
  } else if (r[5] != static_cast<uint8_t>(sequence & 0xFF)) {
    // Only the low byte travels in the frame: sequence 258 is expected as 02, in the test and in
    // the words alike.
    c = {Code::Sequence,
         Tr("Quenta", "answer out of sequence at %1: expected %2, received %3")
             .Arg(where)
             .Arg(Hex2(static_cast<uint8_t>(sequence)))
             .Arg(Hex2(r[5])),
         Tr("Quenta", "out of sequence at %1").Arg(shortWhere)};
  } else if (!FrameStatusOfProtocol(r[8], r[9])) {
    c = {Code::BadAnswer, Tr("Quenta", "the answer was garbled at %1: status %2").Arg(where).Arg(Printable(r + 8, 2)),
         garbled};
  } else {
    // Every well-formed status ends here, "00" included.
    c = {Code::Refused, Tr("Quenta", "the terminal refused %1 with status %2").Arg(where).Arg(Printable(r + 8, 2)),
         Tr("Quenta", "refused at %1").Arg(shortWhere)};
  }
  return c;
}

Cause OfTextCommand(const char* command, const frames::Exchanged& seen, uint32_t timeoutMs) {
  Cause c;
  const Text at = Text::Verbatim(command);  // the protocol's own word
  if (OfLine(at, at, seen, timeoutMs, c)) return c;
  const size_t got = Got(seen);
  if (!TextAnswerOfProtocol(seen.reply, got))
    return {Code::BadAnswer,
            Tr("Quenta", "the answer was garbled at %1: received %2").Arg(at).Arg(Printable(seen.reply, got)),
            Tr("Quenta", "garbled answer at %1").Arg(at)};
  // Whatever readable word came back counts as the refusal and is quoted as it stands.
  return {Code::Refused, Tr("Quenta", "the terminal answered %1 with %2").Arg(at).Arg(Printable(seen.reply, got)),
          Tr("Quenta", "refused at %1").Arg(at)};
}

Cause OfKeyHashQuery(const frames::Exchanged& seen, uint32_t timeoutMs) {
  Cause c;
  const Text at = Tr("Quenta", "the key-hash query");
  if (OfLine(at, at, seen, timeoutMs, c)) return c;
  const size_t got = Got(seen);
  const Text garbled = Tr("Quenta", "garbled answer at %1").Arg(at);
  // The status is bytes 32 and 33, so 34 bytes are the least that can be read; further ones are
  // ignored.
  if (got < 34)
    return {Code::BadAnswer,
            Tr("Quenta", "the answer was garbled at the key-hash query: %1 bytes, not 34: %2")
                .Arg(got)
                .Arg(Printable(seen.reply, got)),
            garbled};
  const std::string status = Hex2(seen.reply[32]) + " " + Hex2(seen.reply[33]);
  // Only the first status byte is tested; the second may hold any value.
  if (!ChipStatusOfProtocol(seen.reply[32]))
    return {Code::BadAnswer, Tr("Quenta", "the answer was garbled at the key-hash query: status %1").Arg(status),
            garbled};
  return {Code::Refused, Tr("Quenta", "the terminal answered the key-hash query with status %1, not 90 00").Arg(status),
          Tr("Quenta", "refused at %1").Arg(at)};
}

Text Sentence(const Cause& c) {
  // Without a next step the words stand alone, so no empty "Next:" is shown.
  if (c.next.Empty()) return Tr("Quenta", "%1.").Arg(c.words);
  return Tr("Quenta", "%1. Next: %2.").Arg(c.words).Arg(c.next);
}

}  // namespace causes

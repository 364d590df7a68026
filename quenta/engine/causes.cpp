/*
 * Turns what a failed exchange met into a Cause: a stable code, full and brief words, and the next
 * step from the code's row. The three makers work in one order: OfLine first settles the failures
 * that need no answer bytes, then the reply is tested for the shape its protocol gives it, and
 * only a well-formed one counts as the terminal's refusal. That order decides whether a failure
 * speaks of the path or of the unit. None of them tests for success, so the caller must already
 * know the exchange failed.
 */
#include "causes.h"

#include <cstdio>
#include <cstring>

namespace causes {
namespace {

// Whole seconds print without a fraction: 3000 gives "3 s", 1500 gives "1.5 s".
std::string Seconds(uint32_t ms) {
  char text[16];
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

// Clamped to 0..64: a negative result must not become a huge size_t, and the makers read no
// further than 64 bytes into the reply.
size_t Got(const frames::Exchanged& seen) {
  return seen.got <= 0 ? 0 : seen.got < 64 ? static_cast<size_t>(seen.got) : 64;
}

// The outcomes that do not depend on what an answer said. `at`: "at block 3
// of 4"; `briefAt`: "at block 3".
bool OfLine(const std::string& at, const std::string& briefAt, const frames::Exchanged& seen, uint32_t timeoutMs,
            Cause& c) {
  // The order matters: -2 is also below zero, so tested later it would be told as no answer; an
  // unwritten request has no answer either, so it is tested before got <= 0.
  if (seen.got == -2) {
    c = {Code::Unplugged, "unplugged " + at, "unplugged " + briefAt};
  } else if (!seen.written) {
    c = {Code::NotTaking, "the terminal took no data " + at, "took no data " + briefAt};
  } else if (seen.got <= 0) {
    c = {Code::NoAnswer, "no answer within " + Seconds(timeoutMs) + " " + at, "no answer " + briefAt};
  } else {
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
  // Line ends alone are no word, so a bare CR LF counts as garbled.
  if (got == 0) return false;
  for (size_t i = 0; i < got; ++i)
    if (!PrintableByte(r[i])) return false;
  return true;
}

}  // namespace

Side SideOf(const std::string& code) {
  for (const Kind& k : kKinds)
    if (code == k.code) return k.side;
  return Side::kStation;
}

// Quotes open and close as runs change: 00 41 42 0D gives 00 "AB" 0D. The limit counts input
// bytes, not characters written.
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
  if (count > n) out += " ... (" + std::to_string(count) + " bytes)";
  return out;
}

Cause OfFrame(const std::string& where, const frames::Exchanged& seen, int sequence, uint32_t timeoutMs,
              const std::string& brief) {
  const std::string shortWhere = brief.empty() ? where : brief;
  Cause c;
  if (OfLine("at " + where, "at " + shortWhere, seen, timeoutMs, c)) return c;
  // Ten bytes reach the last one read below: sequence at 5, marker at 6 and 7, status at 8 and 9.
  const size_t got = Got(seen);
  const uint8_t* r = seen.reply;
  // Noise is told as noise before its bytes are read as a sequence number.
  if (got < 10 || r[6] != 0xFA || r[7] != 0x01) {
    c = {Code::BadAnswer, "the answer was garbled at " + where + ": received " + Printable(r, got),
         "garbled answer at " + shortWhere};
  } else if (r[5] != static_cast<uint8_t>(sequence & 0xFF)) {
    // Only the low byte is compared and shown, so sequence 258 would expect 02.
    c = {Code::Sequence,
         "answer out of sequence at " + where + ": expected " + Hex2(static_cast<uint8_t>(sequence)) + ", received " +
             Hex2(r[5]),
         "out of sequence at " + shortWhere};
  } else if (!FrameStatusOfProtocol(r[8], r[9])) {
    c = {Code::BadAnswer, "the answer was garbled at " + where + ": status " + Printable(r + 8, 2),
         "garbled answer at " + shortWhere};
  } else {
    c = {Code::Refused, "the terminal refused " + where + " with status " + Printable(r + 8, 2),
         "refused at " + shortWhere};
  }
  return c;
}

Cause OfTextCommand(const char* command, const frames::Exchanged& seen, uint32_t timeoutMs) {
  Cause c;
  const std::string at = std::string("at ") + command;
  if (OfLine(at, at, seen, timeoutMs, c)) return c;
  const size_t got = Got(seen);
  // The line end is trimmed only for this test; the message still shows it, so NO with CR LF reads
  // "NO" 0D 0A.
  if (!TextAnswerOfProtocol(seen.reply, got))
    return {Code::BadAnswer,
            "the answer was garbled at " + std::string(command) + ": received " + Printable(seen.reply, got),
            "garbled answer " + at};
  return {Code::Refused, std::string("the terminal answered ") + command + " with " + Printable(seen.reply, got),
          "refused " + at};
}

Cause OfKeyHashQuery(const frames::Exchanged& seen, uint32_t timeoutMs) {
  Cause c;
  if (OfLine("at the key-hash query", "at the key-hash query", seen, timeoutMs, c)) return c;
  const size_t got = Got(seen);
  // 32 bytes of hash, then the two status bytes read below.
  if (got < 34)
    return {Code::BadAnswer,
            "the answer was garbled at the key-hash query: " + std::to_string(got) + " bytes, not 34: " +
                Printable(seen.reply, got),
            "garbled answer at the key-hash query"};
  const std::string status = Hex2(seen.reply[32]) + " " + Hex2(seen.reply[33]);
  // The first status byte alone decides: 6A 82 is told as a refusal, 00 00 as garbled.
  if (!ChipStatusOfProtocol(seen.reply[32]))
    return {Code::BadAnswer, "the answer was garbled at the key-hash query: status " + status,
            "garbled answer at the key-hash query"};
  return {Code::Refused, "the terminal answered the key-hash query with status " + status + ", not 90 00",
          "refused at the key-hash query"};
}

// An empty next step, as in the no-slot row, leaves just the words and the full stop.
std::string Sentence(const Cause& c) {
  std::string s = c.words;
  if (!c.next.empty()) s += ". Next: " + c.next;
  return s + ".";
}

}  // namespace causes

#include "causes.h"

#include <cstdio>

namespace causes {
namespace {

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

// The outcomes that do not depend on what an answer said.
bool OfLine(const std::string& at, const frames::Exchanged& seen, uint32_t timeoutMs, Cause& c) {
  if (seen.got == -2) {
    c = {kUnplugged, "unplugged " + at, kPlugAgain};
  } else if (!seen.written) {
    c = {kNotTaking, "the terminal took no data " + at, kPlugAgainOrSetAside};
  } else if (seen.got <= 0) {
    c = {kNoAnswer, "no answer within " + Seconds(timeoutMs) + " " + at, kPlugAgainOrSetAside};
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::string Printable(const uint8_t* bytes, size_t count, size_t limit) {
  std::string out;
  const size_t n = count < limit ? count : limit;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = bytes[i];
    if (b >= 0x20 && b < 0x7F && b != '\\') out += static_cast<char>(b);
    else out += "\\x" + Hex2(b);
  }
  if (count > n) out += "...";
  return out;
}

Cause OfFrame(const std::string& where, const frames::Exchanged& seen, int sequence, uint32_t timeoutMs) {
  Cause c;
  if (OfLine("at " + where, seen, timeoutMs, c)) return c;
  const size_t got = seen.got < 64 ? static_cast<size_t>(seen.got) : 64;
  const uint8_t* r = seen.reply;
  // Noise is told as noise before its bytes are read as a sequence number.
  if (got < 10 || r[6] != 0xFA || r[7] != 0x01) {
    c = {kBadAnswer, "no frame answer at " + where + ": received \"" + Printable(r, got) + "\"", kPlugAgainOrSetAside};
  } else if (r[5] != static_cast<uint8_t>(sequence & 0xFF)) {
    c = {kSequence,
         "answer out of sequence at " + where + ": expected " + Hex2(static_cast<uint8_t>(sequence)) + ", received " +
             Hex2(r[5]),
         kPlugAgainOrSetAside};
  } else {
    c = {kRefused, "the terminal refused " + where + " with status \"" + Printable(r + 8, 2) + "\"",
         kPlugAgainOrSetAside};
  }
  return c;
}

Cause OfTextCommand(const char* command, const frames::Exchanged& seen, uint32_t timeoutMs) {
  Cause c;
  if (OfLine(std::string("at ") + command, seen, timeoutMs, c)) return c;
  const size_t got = seen.got < 64 ? static_cast<size_t>(seen.got) : 64;
  return {kRefused, std::string("the terminal answered ") + command + " with \"" + Printable(seen.reply, got) + "\"",
          kPlugAgainOrSetAside};
}

Cause OfKeyHashQuery(const frames::Exchanged& seen, uint32_t timeoutMs) {
  Cause c;
  if (OfLine("at the key-hash query", seen, timeoutMs, c)) return c;
  if (seen.got < 34)
    return {kBadAnswer,
            "the key-hash answer is " + std::to_string(seen.got) + " bytes long, not 34: \"" +
                Printable(seen.reply, static_cast<size_t>(seen.got)) + "\"",
            kPlugAgainOrSetAside};
  return {kRefused, "the terminal answered the key-hash query with status " + Hex2(seen.reply[32]) + " " +
                        Hex2(seen.reply[33]) + ", not 90 00",
          kPlugAgainOrSetAside};
}

std::string Sentence(const Cause& c) {
  std::string s = c.words;
  if (!c.next.empty()) s += ". Next: " + c.next;
  return s + ".";
}

}  // namespace causes

// What the collector takes from outside: a message as rsyslog hands it over
// (anything a station with a certificate sends), a senders file and a day
// file another process may have cut. Nothing crashes; what goes to the
// database is always text PostgreSQL takes; a batch covers whole lines of
// what was read and no more.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "jobrecord.h"
#include "loader.h"
#include "store.h"

namespace {

// UTF-8 as PostgreSQL takes it: no NUL, no overlong form, no surrogate.
bool TakenByPostgres(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == 0) return false;
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    uint32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (n > 1 && (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  collector::Incoming in;
  std::string why;
  collector::ParseIncoming(text, in, why);
  records::LineParser parser;
  const std::string folder = collector::FolderName(in, parser);
  if (folder.empty() || folder.find('/') != std::string::npos || folder == "." || folder == ".." || folder[0] == '.')
    std::abort();
  const auto stretches = collector::ParseSenders(text);
  for (const uint64_t start : {uint64_t{0}, uint64_t{1} << 40}) {
    for (const bool ends : {false, true}) {
      collector::Batch b;
      if (!collector::CutBatch(text, start, ends, size, stretches, "file:x", b)) continue;
      if (b.stop <= start || b.stop - start > size || b.lines.size() > collector::kMostLinesPerBatch ||
          b.senders.size() != b.lines.size() || b.peers.size() != b.lines.size())
        std::abort();
      for (const auto& l : b.lines)
        if (!TakenByPostgres(l)) std::abort();
      for (const auto& s : b.senders)
        if (!TakenByPostgres(s)) std::abort();
    }
  }
  if (!TakenByPostgres(collector::ForDatabase(text))) std::abort();
  return 0;
}

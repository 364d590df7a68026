// The records reader with any line: a record file comes from other stations
// and collectors, and the report must never crash on one. A line it accepts
// writes back as a line it accepts again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "jobrecord.h"
#include "report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  const auto record = records::FromJsonLine(line);
  if (!record) return 0;
  const std::string again = records::ToJsonLine(*record);
  if (!records::FromJsonLine(again)) std::abort();
  report::Summarize({*record}, {}, 0);
  return 0;
}

// A report row: what the line's database makes of each record once, at
// insert (quenta_report_row in quenta-records.sql), for quenta-report --db to
// count without reading the record whole. "q1", the id mark, then these
// fields of the record in this order, split by 0x1F. The SQL's concat_ws and
// the reader go by this list; a test holds them together.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace report {

inline constexpr std::string_view kReportRowForm = "q1";
inline constexpr std::array<std::string_view, 13> kReportRowFields = {
    "started", "ended",     "utc_offset", "station", "version", "slot",     "usb_serial",
    "group",   "image_md5", "firmware",   "result",  "cause",   "next_step"};
// Where a field sits in the row (the form is 0, the id mark 1).
constexpr size_t ReportRowPlace(std::string_view key) {
  for (size_t i = 0; i < kReportRowFields.size(); ++i)
    if (kReportRowFields[i] == key) return i + 2;
  return static_cast<size_t>(-1);
}
inline constexpr size_t kReportRowPlaces = kReportRowFields.size() + 2;

}  // namespace report

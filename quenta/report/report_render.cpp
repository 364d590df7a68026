// The renderers: text, JSON, CSV and the shift's page.
#include "report_internal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <span>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "json_text.h"
#include "record_fields.h"
#include "next_steps.h"
#include "shiftmemory.h"
#include "shown.h"

namespace report {

using namespace detail;

namespace {

// Rows laid out in columns as wide as their widest cell, as a terminal shows
// them (a CJK character two columns wide): `align` has a letter per column,
// 'l' or 'r'; the last column is not padded. The first row is the header; a
// table of no other row says so. Every cell is shown as text.
// Rows in columns, each as wide as its widest cell: every row measured
// first, then written one at a time.
class Aligned {
 public:
  // The column count is the length of `align`, and the pointer is kept, not the letters, so the
  // string must outlive the object. The callers here pass literals or constants. The widths start
  // at 0, so a row that has not been measured has no room reserved.
  explicit Aligned(const char* align) : m_align(align), m_width(std::strlen(align), 0) {}
  // Widens each column to the row's cell if that is wider. A row shorter than `align` counts as
  // having empty cells, and cells past its end are ignored. The width is taken after say::Shown,
  // as in Line, because that is the text that gets written.
  void Measure(const std::vector<std::string>& row) {
    for (size_t c = 0; c < m_width.size(); ++c)
      m_width[c] = std::max(m_width[c], say::Columns(say::Shown(c < row.size() ? row[c] : std::string())));
  }
  // Needs every row it is given, the header too, to have gone through Measure first. The row
  // starts with one space and each cell adds another, so lines begin two spaces in. With "lr" and
  // the rows cause/jobs and usb/12, the widths are 5 and 4, and the second row reads "  usb
  // 12". Trailing spaces are removed, which matters when the last cells are empty.
  std::string Line(const std::vector<std::string>& row) const {
    std::string line = " ";
    const size_t n = m_width.size();
    for (size_t c = 0; c < n; ++c) {
      const std::string cell = say::Shown(c < row.size() ? row[c] : std::string());
      // Both sides are unsigned: a cell wider than its measured column would not give a negative
      // pad but wrap round to an enormous length.
      const std::string pad(m_width[c] - say::Columns(cell), ' ');
      line += " ";
      if (m_align[c] == 'r') line += pad + cell;
      else line += c + 1 == n ? cell : cell + pad;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line + "\n";
  }

 private:
  const char* m_align;
  std::vector<size_t> m_width;
};

// The header counts as a row here, so one row or none means there is nothing to list. All rows are
// measured before the first is written, since a late wide cell changes the padding of the early
// ones.
std::string Columns(const std::vector<std::vector<std::string>>& rows, const char* align) {
  if (rows.size() <= 1) return "  none\n";
  Aligned aligned(align);
  for (const auto& row : rows) aligned.Measure(row);
  std::string o;
  for (const auto& row : rows) o += aligned.Line(row);
  return o;
}

// A negative value stands for a figure that could not be given and becomes "-", without its unit.
// Zero is a real figure and is printed.
std::string OrDash(double v, int decimals, const char* unit = "") {
  return v < 0 ? std::string("-") : Number(v, decimals) + unit;
}

}  // namespace

std::string RenderText(const Summary& s) {
  std::string o;
  o += "Jobs " + (s.first.empty() ? std::string("(none)") : "from " + s.first + " to " + s.last);
  // The span asked for is shown beside the span found, since the two can differ. An end left open
  // reads "start" or "now", and when neither end was given the bracket is left out.
  if (!s.since.empty() || !s.until.empty())
    o += " (asked: " + say::Shown(s.since.empty() ? std::string("start") : s.since) + " to " +
         say::Shown(s.until.empty() ? std::string("now") : s.until) + ")";
  o += "\n";
  const Figures& a = s.all;
  o += "  " + std::to_string(a.jobs) + " job(s): " + std::to_string(a.succeeded) + " flashed, " +
       std::to_string(a.failed) + " failed, " + std::to_string(a.refused) + " refused\n";
  o += "  units " + std::to_string(a.units) + ", first-pass yield " + Percent(a.firstPassYield) + ", final yield " +
       Percent(a.finalYield) + "\n";
  o += "  units per hour " + OrDash(a.unitsPerHour, 1) + " over " + Number(a.productionHours, 2) +
       " h of production" + ", job time median " + OrDash(a.medianJobS, 1, " s") + ", 90th percentile " +
       OrDash(a.p90JobS, 1, " s") + "\n";
  if (s.unreadableLines) {
    std::string why;
    // Adds a reason if its count is not zero, with a comma before all but the first. One cut-off
    // line and two that are not JSON give "1 cut off (...), 2 not JSON".
    auto part = [&](unsigned n, const char* words) {
      if (n) why += (why.empty() ? "" : ", ") + std::to_string(n) + " " + words;
    };
    part(s.skipped.cutOff, "cut off (a file's last line without its end)");
    part(s.skipped.notJson, "not JSON");
    part(s.skipped.laterSchema, "of a later schema (a newer station; update quenta-report)");
    part(s.skipped.fieldsMissing, "not whole records");
    part(s.skipped.implausible, "implausible (ending before they start, lasting over a day, or more blocks "
                                "acknowledged than sent)");
    o += "  " + std::to_string(s.unreadableLines) + " line(s) skipped: " + why + "\n";
  }
  if (s.duplicates)
    o += "  " + std::to_string(s.duplicates) + " record(s) read twice, counted once\n";
  if (s.conflicts)
    o += "  " + std::to_string(s.conflicts) +
         " record id(s) came again with other content (forged or damaged): the first is counted; the line's "
         "database keeps the others in quenta_conflicts\n";
  // The jobs told apart are a part of the jobs without a serial number, and the subtraction below
  // relies on that because it is unsigned. With 5 jobs without a serial and 3 told apart, the line
  // says 3 are counted by unit and 2 stand each for a unit of their own.
  if (s.jobsWithoutSerial)
    o += "  " + std::to_string(s.jobsWithoutSerial) + " job(s) without a USB serial number: " +
         std::to_string(s.jobsToldApart) + " counted by the unit the station took each to be (where and when it was "
         "plugged), " + std::to_string(s.jobsWithoutSerial - s.jobsToldApart) + " each as a unit of its own\n";
  // Causes, most first, with their share of the failures and the next step.
  if (const auto causes = s.tables.find("cause"); causes != s.tables.end() && s.all.failed + s.all.refused > 0) {
    // The table is keyed by cause, so the counts are copied out into pairs that can be sorted by
    // number of jobs.
    std::vector<std::pair<unsigned, std::string>> ranked;
    for (const auto& [cause, f] : causes->second) ranked.emplace_back(f.jobs, cause);
    // The sort is stable so that causes with equal counts keep the table's order, and the same
    // summary gives the same text.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    o += "\nCauses, most first (jobs that did not succeed)\n";
    std::vector<std::vector<std::string>> rows = {{"cause", "jobs", "share", "cumulative", "next step"}};
    // A double, so that the divisions below are not integer ones. The condition around this block
    // keeps it above zero. With 10 jobs that did not succeed and causes of 6, 3 and 1, the shares
    // are 0.6, 0.3 and 0.1 and the cumulative column runs 0.6, 0.9, 1.0.
    const double total = s.all.failed + s.all.refused;
    unsigned running = 0;
    for (const auto& [n, cause] : ranked) {
      running += n;
      // A cause may have no next step recorded; its row then shows "-" in the last column.
      const auto step = s.nextSteps.find(cause);
      rows.push_back({cause, std::to_string(n), Percent(n / total), Percent(running / total),
                      step == s.nextSteps.end() ? "-" : StepsText(step->second)});
    }
    o += Columns(rows, "lrrrl");
  }
  for (const auto& [slot, why] : s.suspectSlots) o += "\nSuspect slot " + say::Shown(slot) + ": " + say::Shown(why) + "\n";
  for (const auto& [slot, why] : s.stationMarked) o += "\nSlot " + say::Shown(slot) + ": " + say::Shown(why) + "\n";
  // Fixes the order of the tables in the text. A table the summary lacks is skipped, and one whose
  // name is not listed here is not printed, whereas RenderJson and RenderCsv go through whatever
  // tables the summary holds. A new table must therefore be added here to show up in the text.
  static const char* const kOrder[] = {"day", "slot", "group", "cause", "station", "firmware", "hour", "slot_cause"};
  for (const char* table : kOrder) {
    const auto it = s.tables.find(table);
    if (it == s.tables.end()) continue;
    const std::string name = std::string(table) == "slot_cause" ? "slot and cause" : table;
    o += "\nPer " + name +
         (std::string(table) == "cause" || std::string(table) == "slot_cause" ? " (jobs that did not succeed)" : "") +
         "\n";
    // The header's nine cells, the cells pushed below and the nine letters given to Columns must
    // stay in step: Columns goes by the letters and would drop a tenth cell without a word.
    std::vector<std::vector<std::string>> rows = {
        {name, "jobs", "flashed", "failed", "refused", "1st-pass", "median s", "p90 s", "units/h"}};
    for (const auto& [key, f] : it->second)
      rows.push_back({key, std::to_string(f.jobs), std::to_string(f.succeeded), std::to_string(f.failed),
                      std::to_string(f.refused), Percent(f.firstPassYield), OrDash(f.medianJobS, 1),
                      OrDash(f.p90JobS, 1), OrDash(f.unitsPerHour, 1)});
    o += Columns(rows, "lrrrrrrrr");
  }
  return o;
}

namespace {
// One shape for the whole span and for each key of each table, so a reader of the JSON can handle
// them alike. Yields carry four decimals, the rate two, and seconds and hours three. The object is
// returned without a newline, for RenderJson to place inside its own.
std::string FiguresJson(const Figures& f) {
  return "{\"jobs\": " + std::to_string(f.jobs) + ", \"succeeded\": " + std::to_string(f.succeeded) +
         ", \"failed\": " + std::to_string(f.failed) + ", \"refused\": " + std::to_string(f.refused) +
         ", \"units\": " + std::to_string(f.units) + ", \"first_pass_units\": " + std::to_string(f.firstPassUnits) +
         ", \"first_pass_yield\": " + JsonNumber(f.firstPassYield, 4) +
         ", \"units_per_hour\": " + JsonNumber(f.unitsPerHour, 2) + ", \"median_job_s\": " + JsonNumber(f.medianJobS, 3) +
         ", \"p90_job_s\": " + JsonNumber(f.p90JobS, 3) + ", \"final_units\": " + std::to_string(f.finalUnits) +
         ", \"final_yield\": " + JsonNumber(f.finalYield, 4) + ", \"production_hours\": " + JsonNumber(f.productionHours, 3) +
         "}";
}
// The order of the cells must match the header line in RenderCsv, which is written separately: a
// column added to one has to be added at the same place in the other. Table and key go through
// CsvText because they are text; the rest are numbers.
std::string CsvRow(const std::string& table, const std::string& key, const Figures& f) {
  return CsvText(table) + "," + CsvText(key) + "," + std::to_string(f.jobs) + "," + std::to_string(f.succeeded) + "," +
         std::to_string(f.failed) + "," + std::to_string(f.refused) + "," + std::to_string(f.units) + "," +
         std::to_string(f.firstPassUnits) + "," + Number(f.firstPassYield, 4) + "," + Number(f.unitsPerHour, 2) + "," +
         Number(f.medianJobS, 3) + "," + Number(f.p90JobS, 3) + "," + std::to_string(f.finalUnits) + "," +
         Number(f.finalYield, 4) + "," + Number(f.productionHours, 3) + "\n";
}
}  // namespace

std::string RenderJson(const Summary& s) {
  using jsontext::Quote;
  // An empty text means the bound is not there, so it is written as null without quotes rather
  // than as an empty string.
  auto optional = [](const std::string& t) { return t.empty() ? std::string("null") : Quote(t); };
  std::string o = "{\"since\": " + optional(s.since) + ", \"until\": " + optional(s.until) +
                  ", \"first\": " + optional(s.first) + ", \"last\": " + optional(s.last) +
                  ", \"unreadable_lines\": " + std::to_string(s.unreadableLines) +
                  ", \"skipped\": {\"cut_off\": " + std::to_string(s.skipped.cutOff) +
                  ", \"not_json\": " + std::to_string(s.skipped.notJson) +
                  ", \"later_schema\": " + std::to_string(s.skipped.laterSchema) +
                  ", \"fields_missing\": " + std::to_string(s.skipped.fieldsMissing) +
                  ", \"implausible\": " + std::to_string(s.skipped.implausible) +
                  "}, \"duplicates\": " + std::to_string(s.duplicates) +
                  ", \"conflicts\": " + std::to_string(s.conflicts) + ", \"all\": " + FiguresJson(s.all);
  // Each table becomes a member of the outer object named after it, "day" giving "per_day". The
  // comma goes in front without a test because "all" has already been written, while the keys
  // inside a table need `first` to keep the comma off the first one.
  for (const auto& [table, keys] : s.tables) {
    o += ", " + Quote("per_" + table) + ": {";
    bool first = true;
    for (const auto& [key, f] : keys) {
      o += (first ? "" : ", ") + Quote(key) + ": " + FiguresJson(f);
      first = false;
    }
    o += "}";
  }
  return o + "}\n";
}

namespace {

// Text for a page: shown as text, then escaped.
std::string Html(const std::string& text) {
  // The text is read one byte at a time and the result built apart, so the "&" of an entity just
  // written is not escaped again. Quotes are covered too, so the result also fits inside an
  // attribute. Bytes of a UTF-8 character above ASCII match no case and pass through unchanged.
  std::string out;
  for (char c : say::Shown(text)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Writes a number with a fixed count of decimals, mostly for SVG coordinates and sizes. The buffer
// holds 31 characters and snprintf cuts off what is longer, so it suits values of ordinary size.
std::string Fixed(double v, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

// A figure of the summary: its value over its label, read as one ("6 units").
std::string Tile(const say::Text& label, const std::string& value, const say::Text& note = {}) {
  // The label, value and note are escaped here, so callers hand over plain text; text that was
  // already escaped would show its entities. With an empty note the element is left out
  // altogether.
  return "<div class=\"tile\"><div class=\"value\">" + Html(value) + "</div><div class=\"label\">" +
         Html(label.Shown()) + "</div>" +
         (note.Empty() ? std::string() : "<div class=\"note\">" + Html(note.Shown()) + "</div>") + "</div>";
}

// A scale's step for values up to `top`: 1, 2 or 5 times a power of ten, at
// most eight steps.
double ScaleStep(double top) {
  // Tries 1, 2, 5, 10, 20, 50 and so on, and returns the first that divides `top` into at most
  // eight. For 37 the tries give 37, 18.5 and 7.4, so the step is 5. A `top` of 0 gives 1, the
  // smallest step there is. The loop has no other exit, so `top` must be a finite number.
  for (double power = 1;; power *= 10)
    for (double m : {1.0, 2.0, 5.0})
      if (top / (m * power) <= 8) return m * power;
}

// Whole values are written without a decimal and others with one: 12 gives "12" and 12.5 gives
// "12.5". Counts and rates can so share one chart routine.
std::string ValueText(double v) { return Fixed(v, v == std::floor(v) ? 0 : 1); }

// An <svg> a reader without sight reads too: its title and a description
// of what it draws, named by aria-labelledby.
std::string SvgOpen(const std::string& id, double width, double height, const say::Text& title, const std::string& desc) {
  // The id is the stem of two element ids, so it must differ between the drawings of one page, or
  // aria-labelledby would point at the wrong title. It is inserted as it stands; title and
  // description are escaped. The caller adds the shapes and the closing tag.
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + Fixed(width, 0) + " " + Fixed(height, 0) +
         "\" width=\"100%\" role=\"img\" aria-labelledby=\"" + id + "-title " + id + "-desc\" font-size=\"10\"><title id=\"" +
         id + "-title\">" + Html(title.Shown()) + "</title><desc id=\"" + id + "-desc\">" + Html(desc) + "</desc>";
}

// Bars of `values` with their values inside them (above a bar too short to
// hold one) and a scale of `unit` at the left; with `cumulative`, the
// running share of the total as a line against a 0-100 % scale at the
// right, its points labelled in a row of their own above the drawing ("Σ 60 %"),
// so that no label stands beside another number.
std::string BarChart(const std::string& id, const say::Text& title,
                     const std::vector<std::pair<std::string, double>>& values, bool cumulative, const char* colour,
                     const say::Text& unit) {
  // `height` is the y of the base line, not of the whole drawing; the names go in the `bottom`
  // strip below it. The cumulative chart starts its plot lower, at 40 instead of 22, to make room
  // for the row of percentages, and grows by the same amount, so the plot stays 178 high in both.
  // Its right margin is wider for the percent scale, which leaves 608 across instead of 644.
  const double width = 700, top = cumulative ? 40 : 22, height = 200 + top - 22, left = 46,
               right = cumulative ? 46 : 10, bottom = 46;
  const double plotW = width - left - right, plotH = height - top;
  // At least one, so that an empty list still gives a drawing with its scale and does not divide
  // by zero below.
  const size_t n = std::max<size_t>(values.size(), 1);
  double most = 0, total = 0;
  for (const auto& v : values) most = std::max(most, v.second), total += v.second;
  const double step = ScaleStep(most);
  // The largest value rounded up to a whole step: 37 with a step of 5 gives 40. At least one step
  // is kept, because `y` divides by this and a chart of zeros would otherwise have a scale of no
  // height.
  const double scaleTop = std::max(step, std::ceil(most / step) * step);
  // SVG counts y downwards, so a value is taken away from the base line: 0 lies at `height` and
  // `scaleTop` at `top`.
  auto y = [&](double v) { return height - v / scaleTop * plotH; };
  const double slot = plotW / static_cast<double>(n);
  // The chart in words, for the drawing's description, with the running share where the chart has
  // one: counts of 6 and 4 read "...: 6 (60 %); ...: 4 (100 %)". `running` is set back to zero
  // before the bars are drawn.
  std::string desc;
  double running = 0;
  for (const auto& [name, v] : values) {
    running += v;
    desc += (desc.empty() ? "" : "; ") + name + ": " + ValueText(v) +
            (cumulative && total > 0 ? " (" + Fixed(running / total * 100, 0) + " %)" : "");
  }
  std::string svg = SvgOpen(id, width, height + bottom, title, desc.empty() ? "-" : desc);
  // The scale: lines across at each step, labelled at the left.
  for (double v = 0; v <= scaleTop + step / 2; v += step) {
    // The loop's bound is half a step past the top of the scale, so the uppermost line is drawn
    // even if adding up `v` should end slightly off. The line at zero is darker because the bars
    // stand on it.
    svg += "<line x1=\"" + Fixed(left, 0) + "\" y1=\"" + Fixed(y(v), 1) + "\" x2=\"" + Fixed(width - right, 0) +
           "\" y2=\"" + Fixed(y(v), 1) + "\" stroke=\"" + (v == 0 ? "#444" : "#ddd") + "\"/>";
    svg += "<text x=\"" + Fixed(left - 4, 0) + "\" y=\"" + Fixed(y(v) + 3, 1) + "\" text-anchor=\"end\">" +
           ValueText(v) + "</text>";
  }
  svg += "<text x=\"2\" y=\"12\">" + Html(unit.Shown()) + "</text>";
  // Long names slant so that neighbours do not run into each other.
  size_t longest = 0;
  // Capped at 24, the length the names are cut to when they are drawn below, so one very long name
  // does not count for more room than it gets.
  for (const auto& v : values) longest = std::max(longest, std::min<size_t>(v.first.size(), 24));
  // Reckons 5.5 units for each byte of the longest name against the width of one bar's place. With
  // ten causes a place is 60.8 wide, so a name of 12 takes 66 and all the names slant, while one
  // of 11 takes 60.5 and they stay level.
  const bool slant = static_cast<double>(longest) * 5.5 > slot;
  // The colour must be written as "#" and six hex digits, because the pairs are read at fixed
  // places: "#c0392b" gives 192, 57 and 43. From these say::TextOn picks the ink for the values
  // written inside the bars.
  const say::Rgb ink = say::TextOn({static_cast<uint8_t>(std::strtol(std::string(colour + 1, 2).c_str(), nullptr, 16)),
                                    static_cast<uint8_t>(std::strtol(std::string(colour + 3, 2).c_str(), nullptr, 16)),
                                    static_cast<uint8_t>(std::strtol(std::string(colour + 5, 2).c_str(), nullptr, 16))});
  // The points of the cumulative line and its dots are gathered while the bars are drawn and added
  // after them. SVG paints in document order, so the line ends up over the bars.
  std::string line, points;
  running = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    const double x = left + slot * static_cast<double>(i);
    const double mid = x + slot / 2;
    const double v = values[i].second;
    // The bar fills the middle 70 percent of its place, which leaves 15 percent free at each side.
    // Its title holds the full name and the value, which still tells them when the name below is
    // cut or the value is not drawn.
    svg += "<rect x=\"" + Fixed(x + slot * 0.15, 1) + "\" y=\"" + Fixed(y(v), 1) + "\" width=\"" +
           Fixed(slot * 0.7, 1) + "\" height=\"" + Fixed(height - y(v), 1) + "\" fill=\"" + colour + "\"><title>" +
           Html(values[i].first) + ": " + ValueText(v) + "</title></rect>";
    // Past 30 bars the places are too narrow for numbers, so the values, and further down the
    // percentages, are left out.
    if (values.size() <= 30) {
      // A bar needs 14 units of height to hold its number. On a scale up to 40 one job is 4.45
      // high: a bar of 4 is 17.8 and holds its value, one of 3 is 13.4 and has it just above in
      // the default black, since it then stands on the page and not on the bar's colour.
      const bool inside = height - y(v) >= 14;
      svg += "<text x=\"" + Fixed(mid, 1) + "\" y=\"" + Fixed(inside ? y(v) + 11 : y(v) - 3, 1) +
             "\" text-anchor=\"middle\"" +
             (inside ? " fill=\"" + std::string(ink == say::kWhite ? "#ffffff" : "#000000") + "\"" : std::string()) + ">" +
             ValueText(v) + "</text>";
    }
    // The name is cut before it is escaped; the other way round the cut could fall inside an
    // entity and leave broken markup.
    const std::string name = Html(values[i].first.substr(0, 24));
    // A slanted name is anchored at its end and turned about the middle of its bar, so it runs
    // down to the left and ends under the bar it belongs to. A level one is centred there.
    svg += slant ? "<text x=\"" + Fixed(mid, 1) + "\" y=\"" + Fixed(height + 12, 0) +
                       "\" text-anchor=\"end\" transform=\"rotate(-30 " + Fixed(mid, 1) + " " +
                       Fixed(height + 12, 0) + ")\">" + name + "</text>"
                 : "<text x=\"" + Fixed(mid, 1) + "\" y=\"" + Fixed(height + 14, 0) +
                       "\" text-anchor=\"middle\">" + name + "</text>";
    running += v;
    if (cumulative && total > 0) {
      // The share has a scale of its own: 100 percent is the top of the plot whatever `scaleTop`
      // is, so the line is not to be read against the numbers at the left. After 6 of 10 the point
      // lies at 60 percent of the plot's height.
      const double cy = height - running / total * plotH;
      line += Fixed(mid, 1) + "," + Fixed(cy, 1) + " ";
      points += "<circle cx=\"" + Fixed(mid, 1) + "\" cy=\"" + Fixed(cy, 1) + "\" r=\"2.5\" fill=\"#222\"/>";
      if (values.size() <= 30)
        points += "<text x=\"" + Fixed(mid, 1) + "\" y=\"" + Fixed(top - 6, 0) + "\" text-anchor=\"middle\" fill=\"#222\">" +
                  "\u03a3 " + Fixed(running / total * 100, 0) + " %</text>";
    }
  }
  // Still empty when the chart is not cumulative, has no values or has a total of zero. The
  // percent scale, the line and its caption are then all left out.
  if (!line.empty()) {
    for (int share = 0; share <= 100; share += 25)
      svg += "<text x=\"" + Fixed(width - right + 4, 0) + "\" y=\"" + Fixed(height - share / 100.0 * plotH + 3, 1) +
             "\">" + std::to_string(share) + " %</text>";
    svg += "<polyline points=\"" + line + "\" fill=\"none\" stroke=\"#222\" stroke-width=\"1.5\"/>" + points;
    svg += "<text x=\"" + Fixed(width, 0) + "\" y=\"12\" text-anchor=\"end\">" +
           Html(say::Tr("Report", "line and \u03a3: cumulative share of all %1").Arg(ValueText(total)).Shown()) + "</text>";
  }
  return svg + "</svg>";
}

// The failures of each slot through the span, a cell for each stretch of
// `heat.minutes`: its count written in it, its shade from a legend of five
// steps, so that it reads without its colour.
std::string HeatMapSvg(const Summary::HeatMap& heat) {
  // The first row settles how many cells there are for all of them. `slots`, `failed` and `jobs`
  // are read below with the same row and cell numbers, so they must have the same number of rows,
  // and each row as many cells as the first.
  const size_t cells = heat.jobs.empty() ? 0 : heat.jobs.front().size();
  const double left = 70, cellW = (700.0 - left) / static_cast<double>(std::max<size_t>(cells, 1)), rowH = 16;
  unsigned most = 1;
  for (const auto& row : heat.failed)
    for (unsigned f : row) most = std::max(most, f);
  // Five shades from none to the most, each named in the legend.
  auto shade = [&](unsigned failed) {
    // None is level 0, one failure level 1 and the most level 4; those between are spread evenly
    // and rounded. With a most of 7, 3 failures give 1 + int(1.5) = 2 and 4 give 1 + int(2.0) = 3.
    // If no cell has more than one failure the divisor is held at 1 and those cells stay in the
    // palest tint.
    const int level = failed == 0 ? 0 : 1 + static_cast<int>(3.0 * (failed - 1) / std::max(1u, most - 1) + 0.5);
    static const say::Rgb kShades[] = {{255, 255, 255}, {253, 219, 199}, {244, 165, 130}, {214, 96, 77}, {178, 24, 43}};
    return kShades[std::min(level, 4)];
  };
  // "#rrggbb" and its closing zero take exactly the eight characters of the buffer.
  auto hex = [](say::Rgb c) {
    char t[8];
    std::snprintf(t, sizeof t, "#%02x%02x%02x", c.r, c.g, c.b);
    return std::string(t);
  };
  // The start of cell `c`, as date and time to the minute: with cells of 30 minutes, cell 3 begins
  // 5,400,000 ms after the first. The offset given is 0, so no shift to local time is added here.
  // Later lines cut the time of day from position 11 and the month and day from position 5, so
  // they depend on this layout.
  auto clock = [&](size_t c) {
    return records::LocalText(heat.startMs + static_cast<int64_t>(c) * heat.minutes * 60000LL, 0).substr(0, 16);
  };
  // Failures per slot and their sum, for the drawing's description: without it a screen reader
  // would have just the title to go on.
  std::string desc;
  unsigned total = 0;
  for (size_t r = 0; r < heat.slots.size(); ++r) {
    unsigned failed = 0;
    for (unsigned f : heat.failed[r]) failed += f;
    total += failed;
    desc += (desc.empty() ? "" : "; ") + heat.slots[r] + ": " + std::to_string(failed);
  }
  // The 56 units under the rows hold the time labels and, below them, the legend.
  const double height = rowH * static_cast<double>(heat.slots.size()) + 56;
  std::string svg =
      SvgOpen("heat", 700, height,
              say::Tr("Report", "Failures per slot, in cells of %1 minutes from %2").Arg(heat.minutes).Arg(clock(0)),
              desc + " (" + std::to_string(total) + ")");
  for (size_t r = 0; r < heat.slots.size(); ++r) {
    const double y = rowH * static_cast<double>(r);
    svg += "<text x=\"0\" y=\"" + Fixed(y + 12, 0) + "\">" + Html(heat.slots[r]) + "</text>";
    for (size_t c = 0; c < cells; ++c) {
      const unsigned failed = heat.failed[r][c], jobs = heat.jobs[r][c];
      const say::Rgb fill = shade(failed);
      const double x = left + cellW * static_cast<double>(c);
      // One unit is left free at the right and the bottom so that the cells stand apart. The
      // border is darker where the slot had jobs: a white cell with a dark border had jobs and no
      // failures, one with a pale border had no jobs at all.
      svg += "<rect x=\"" + Fixed(x, 1) + "\" y=\"" + Fixed(y, 0) + "\" width=\"" + Fixed(cellW - 1, 1) + "\" height=\"" +
             Fixed(rowH - 1, 0) + "\" fill=\"" + hex(fill) + "\" stroke=\"" + (jobs ? "#bbb" : "#eee") + "\"><title>" +
             Html(heat.slots[r] + " " + clock(c)) + ": " +
             Html(say::Tr("Report", "%1 of %2 jobs failed").Arg(failed).Arg(jobs).Shown()) + "</title></rect>";
      // Zeros are not written, so the failures stand out. The ink is chosen for the shade behind
      // it, as the darkest shades need another than the palest.
      if (failed)
        svg += "<text x=\"" + Fixed(x + (cellW - 1) / 2, 1) + "\" y=\"" + Fixed(y + 11, 0) +
               "\" text-anchor=\"middle\" font-size=\"8\" fill=\"" + hex(say::TextOn(fill)) + "\">" +
               std::to_string(failed) + "</text>";
    }
  }
  // The time under the cells, about every eighth cell.
  const double under = rowH * static_cast<double>(heat.slots.size());
  // The cell count divided by eight and rounded up, so no more than eight labels are drawn: 48
  // cells give a label at every 6th, 20 cells at every 3rd. The lower bound of 1 keeps the loop
  // below moving when there are no cells.
  const size_t every = std::max<size_t>(1, (cells + 7) / 8);
  // Cells shorter than a day are labelled with the time of day. From 1440 minutes up that would
  // tell nothing apart, so the month and day are shown instead.
  for (size_t c = 0; c < cells; c += every)
    svg += "<text x=\"" + Fixed(left + cellW * static_cast<double>(c), 1) + "\" y=\"" + Fixed(under + 12, 0) +
           "\" font-size=\"9\">" + Html(heat.minutes < 1440 ? clock(c).substr(11, 5) : clock(c).substr(5, 5)) + "</text>";
  // The legend: each shade with the failures it stands for.
  svg += "<text x=\"0\" y=\"" + Fixed(under + 34, 0) + "\" font-size=\"9\">" +
         Html(say::Tr("Report", "failed jobs in a cell:").Shown()) + "</text>";
  // Sample counts for the legend, coloured by the same `shade` as the cells, so the two cannot
  // disagree. A most of 7 gives 0, 1, 2, 4 and 7, which fall on the five levels in turn.
  const unsigned steps[] = {0, 1, std::max(1u, most / 3), std::max(1u, 2 * most / 3), most};
  double lx = 150;
  for (size_t k = 0; k < std::size(steps); ++k) {
    // With a small most the samples coincide: a most of 2 gives 0, 1, 1, 1, 2, shown as 0, 1 and
    // 2. The list never falls, so comparing with the one before is enough to find repeats.
    if (k > 0 && steps[k] == steps[k - 1]) continue;
    const say::Rgb fill = shade(steps[k]);
    svg += "<rect x=\"" + Fixed(lx, 0) + "\" y=\"" + Fixed(under + 24, 0) + "\" width=\"14\" height=\"14\" fill=\"" + hex(fill) +
           "\" stroke=\"#888\"/><text x=\"" + Fixed(lx + 18, 0) + "\" y=\"" + Fixed(under + 34, 0) + "\" font-size=\"9\">" +
           std::to_string(steps[k]) + "</text>";
    lx += 60;
  }
  return svg + "</svg>";
}

}  // namespace

// Builds the whole page as one string with its styles and drawings inside it, so it can be saved
// or printed as a single document. Texts go through Html where they are put in; BarChart,
// HeatMapSvg and Tile return finished markup, which must not be escaped again.
std::string RenderHtml(const Summary& s) {
  using say::Tr;
  const Figures& a = s.all;
  const bool chinese = say::ShownLanguage() == say::Language::kChinese;
  std::string stations, versions;
  if (const auto it = s.tables.find("station"); it != s.tables.end())
    for (const auto& [name, f] : it->second) stations += (stations.empty() ? "" : ", ") + name;
  for (const std::string& v : s.versions) versions += (versions.empty() ? "" : ", ") + v;
  const std::string title = Tr("Report", "Quenta shift report").Shown();
  std::string o = std::string("<!DOCTYPE html>\n<html lang=\"") + (chinese ? "zh-CN" : "en") +
                  "\"><head><meta charset=\"utf-8\"><title>" + Html(title) + "</title><style>"
      "@page{size:A4;margin:12mm}body{font-family:sans-serif;font-size:11px;color:#222;max-width:190mm;margin:auto}"
      "h1{font-size:18px;margin:0 0 4px}h2{font-size:13px;margin:14px 0 4px;border-bottom:1px solid #999}"
      ".tiles{display:flex;flex-wrap:wrap;gap:6px}.tile{border:1px solid #bbb;border-radius:4px;padding:6px 10px;"
      "min-width:80px}.value{font-size:18px;font-weight:bold}.label{color:#444}.tile .note{color:#444;font-size:10px}"
      "table{border-collapse:collapse;width:100%}td,th{border:1px solid #ccc;padding:2px 5px;text-align:right}"
      "td:first-child,th:first-child{text-align:left}td,th{white-space:nowrap}td.note{white-space:normal;"
      "text-align:left}tr.suspect td{background:#ffb000;color:#000;font-weight:bold}.meta{color:#444}"
      "section{page-break-inside:avoid}</style></head><body>\n";
  o += "<header><h1>" + Html(title) + "</h1><p class=\"meta\">" +
       Html(Tr("Report", "Stations: %1").Arg(stations.empty() ? "-" : stations).Shown()) + " &middot; " +
       Html((s.first.empty() ? Tr("Report", "no jobs") : Tr("Report", "jobs %1 to %2").Arg(s.first).Arg(s.last)).Shown()) +
       (s.since.empty() && s.until.empty()
            ? std::string()
            : " &middot; " + Html(Tr("Report", "asked: %1 to %2")
                                      .Arg(s.since.empty() ? Tr("Report", "start") : say::Text::Verbatim(s.since))
                                      .Arg(s.until.empty() ? Tr("Report", "now") : say::Text::Verbatim(s.until))
                                      .Shown())) +
       " &middot; " + Html(Tr("Report", "station versions %1").Arg(versions.empty() ? "-" : versions).Shown()) +
       " &middot; " +
       Html(Tr("Report", "%1 records read, %2 read twice").Arg(s.recordsRead).Arg(s.duplicates).Shown()) + ", " +
       (s.conflicts
            ? "<b>" + Html(Tr("Report", "%1 record ids again with other content").Arg(s.conflicts).Shown()) + "</b>, "
            : std::string()) +
       Html(Tr("Report", "%1 lines skipped").Arg(s.unreadableLines).Shown()) + "</p></header>\n<main>\n";

  // The figures, and what the line's faults left: the slots and hubs the
  // station marked, the units set aside (and of them those flashed later:
  // set aside in error), the time the station could not flash.
  unsigned setAside = 0, flashedLater = 0;
  // A unit's last result decides whether it was flashed later. The comparison adds 1 or 0, and it
  // is made just for units told to be set aside, so the second count cannot exceed the first: 3
  // set aside of which one ended in success gives 3 and 1.
  for (const Summary::Unit& u : s.units)
    if (u.toldSetAside) ++setAside, flashedLater += u.lastResult == records::kSuccess;
  const std::string unknown = "-";
  // Hubs and downtime are negative when the records do not tell them. They then show "-" with a
  // note saying so, so that a missing figure is not taken for a zero. Rates and job times are
  // treated alike, but without the note.
  o += "<section aria-labelledby=\"figures\"><h2 id=\"figures\">" + Html(Tr("Report", "The shift in figures").Shown()) +
       "</h2><div class=\"tiles\">" + Tile(Tr("Report", "units"), std::to_string(a.units)) +
       Tile(Tr("Report", "first-pass yield"), Percent(a.firstPassYield)) +
       Tile(Tr("Report", "final yield"), Percent(a.finalYield)) +
       Tile(Tr("Report", "units per hour"), a.unitsPerHour < 0 ? "-" : Number(a.unitsPerHour, 1)) +
       Tile(Tr("Report", "median job"), a.medianJobS < 0 ? "-" : Number(a.medianJobS, 1) + " s") +
       Tile(Tr("Report", "90th percentile"), a.p90JobS < 0 ? "-" : Number(a.p90JobS, 1) + " s") +
       Tile(Tr("Report", "jobs"), std::to_string(a.jobs), Tr("Report", "%1 failed").Arg(a.failed)) +
       Tile(Tr("Report", "slots marked"), std::to_string(s.slotsMarked), Tr("Report", "by the station")) +
       Tile(Tr("Report", "hubs marked"), s.hubsMarked < 0 ? unknown : std::to_string(s.hubsMarked),
            s.hubsMarked < 0 ? Tr("Report", "not in these records") : Tr("Report", "by the station")) +
       Tile(Tr("Report", "units set aside"), std::to_string(setAside),
            Tr("Report", "%1 flashed later").Arg(flashedLater)) +
       Tile(Tr("Report", "station downtime"),
            s.downtimeMinutes < 0 ? unknown : Number(s.downtimeMinutes, 0) + " min",
            s.downtimeMinutes < 0 ? Tr("Report", "not in these records") : Tr("Report", "out of first-pass yield")) +
       "</div></section>\n";

  // Causes, most first, with the cumulative line.
  std::vector<std::pair<std::string, double>> causes;
  if (const auto it = s.tables.find("cause"); it != s.tables.end())
    for (const auto& [cause, f] : it->second) causes.emplace_back(cause, f.jobs);
  // The same order as in the text report: BarChart draws the values as they come, and the
  // cumulative line makes sense just with the largest first.
  std::stable_sort(causes.begin(), causes.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
  const say::Text causesTitle = Tr("Report", "Causes, most first");
  o += "<section aria-labelledby=\"causes\"><h2 id=\"causes\">" + Html(causesTitle.Shown()) + "</h2>";
  if (causes.empty()) {
    o += "<p>" + Html(Tr("Report", "No job failed.").Shown()) + "</p>";
  } else {
    o += BarChart("causes-chart", causesTitle, causes, true, "#c0392b", Tr("Report", "jobs")) + "<table><tr><th scope=\"col\">" +
         Html(Tr("Report", "cause").Shown()) + "</th><th scope=\"col\">" + Html(Tr("Report", "jobs").Shown()) +
         "</th><th scope=\"col\">" + Html(Tr("Report", "share").Shown()) + "</th><th scope=\"col\">" +
         Html(Tr("Report", "cumulative").Shown()) + "</th><th scope=\"col\">" +
         Html(Tr("Report", "next step given most").Shown()) + "</th></tr>";
    // Here the total is the sum of the cause table itself, as in BarChart, so the table's
    // percentages agree with the chart above it and the last cumulative row is the whole.
    // RenderText divides by the failed and refused jobs of the summary instead.
    double total = 0, running = 0;
    for (const auto& c : causes) total += c.second;
    for (const auto& [cause, n] : causes) {
      running += n;
      const auto step = s.nextSteps.find(cause);
      o += "<tr><td>" + Html(cause) + "</td><td>" + ValueText(n) + "</td><td>" + Html(Percent(n / total)) + "</td><td>" +
           Html(Percent(running / total)) + "</td><td class=\"note\">" +
           Html(step == s.nextSteps.end() ? "-" : StepsText(step->second)) + "</td></tr>";
    }
    o += "</table>";
  }
  o += "</section>\n";

  // Slots, suspect ones marked.
  o += "<section aria-labelledby=\"slots\"><h2 id=\"slots\">" + Html(Tr("Report", "Slots").Shown()) + "</h2><table><tr>";
  // These nine headings and the nine cells of each row below must stay in the same order. They are
  // held as source words and looked up by say::Find as they are written, so they follow the
  // language shown.
  for (const char* head : {SAY_NOOP("Report", "slot"), SAY_NOOP("Report", "jobs"), SAY_NOOP("Report", "flashed"),
                           SAY_NOOP("Report", "failed"), SAY_NOOP("Report", "units"), SAY_NOOP("Report", "first pass"),
                           SAY_NOOP("Report", "final"), SAY_NOOP("Report", "units/h"), SAY_NOOP("Report", "note")})
    o += "<th scope=\"col\">" + Html(say::Find("Report", head)) + "</th>";
  o += "</tr>";
  if (const auto it = s.tables.find("slot"); it != s.tables.end())
    for (const auto& [key, f] : it->second) {
      // A slot can be in both maps. Being suspect wins: it gives the row its colour and its reason
      // as the note. A slot that is just marked by the station keeps a plain row with the
      // station's reason, and the others have an empty note.
      const auto suspect = s.suspectSlots.find(key);
      const auto marked = s.stationMarked.find(key);
      o += std::string(suspect != s.suspectSlots.end() ? "<tr class=\"suspect\">" : "<tr>") + "<td>" + Html(key) +
           "</td><td>" + std::to_string(f.jobs) + "</td><td>" + std::to_string(f.succeeded) + "</td><td>" +
           std::to_string(f.failed) + "</td><td>" + std::to_string(f.units) + "</td><td>" +
           Html(Percent(f.firstPassYield)) + "</td><td>" + Html(Percent(f.finalYield)) + "</td><td>" +
           (f.unitsPerHour < 0 ? "-" : Number(f.unitsPerHour, 1)) + "</td><td class=\"note\">" +
           (suspect != s.suspectSlots.end() ? Html(Tr("Report", "suspect: %1").Arg(suspect->second).Shown())
            : marked != s.stationMarked.end() ? Html(marked->second)
                                              : "") +
           "</td></tr>";
    }
  o += "</table></section>\n";

  // Failures per slot through the span.
  if (s.heat.minutes > 0 && !s.heat.slots.empty())
    o += "<section aria-labelledby=\"heat\"><h2 id=\"heat\">" +
         Html(Tr("Report", "Failures per slot and %1 minutes").Arg(s.heat.minutes).Shown()) + "</h2>" +
         HeatMapSvg(s.heat) + "</section>\n";

  // Units per hour, each hour.
  std::vector<std::pair<std::string, double>> perHour;
  // The bar's label is cut from position 11 of the key, where the time of day follows the date. A
  // shorter key would make substr throw, so the keys of the "hour" table must keep that form. An
  // hour without a rate holds a negative value and is drawn as 0, as a bar cannot go below the
  // base line.
  if (const auto it = s.tables.find("hour"); it != s.tables.end())
    for (const auto& [hour, f] : it->second) perHour.emplace_back(hour.substr(11, 5), f.unitsPerHour < 0 ? 0 : f.unitsPerHour);
  const say::Text perHourTitle = Tr("Report", "Units per hour");
  o += "<section aria-labelledby=\"perhour\"><h2 id=\"perhour\">" + Html(perHourTitle.Shown()) + "</h2>" +
       BarChart("perhour-chart", perHourTitle, perHour, false, "#2e86c1", Tr("Report", "units/h")) + "</section>\n";

  // Both unit lists share this heading row. The sixth column belongs to the list of units set
  // aside, whose rows have a sixth cell; the list of units never flashed passes false and has
  // five.
  auto unitHead = [](bool withEnd) {
    std::string head = "<table><tr>";
    for (const char* h : {SAY_NOOP("Report", "unit"), SAY_NOOP("Report", "jobs"), SAY_NOOP("Report", "first job"),
                          SAY_NOOP("Report", "slots"), SAY_NOOP("Report", "causes")})
      head += "<th scope=\"col\">" + Html(say::Find("Report", h)) + "</th>";
    if (withEnd) head += "<th scope=\"col\">" + Html(Tr("Report", "in the end").Shown()) + "</th>";
    return head + "</tr>";
  };
  // The serial number if there is one, then the name by which the station told the unit apart, and
  // failing both the words for no serial.
  auto unitName = [](const Summary::Unit& u) {
    return !u.serial.empty() ? u.serial : u.toldApart.empty() ? Tr("Report", "(no serial)").Shown() : u.toldApart;
  };
  // The units the operator was told to set aside, flashed later or not.
  o += "<section aria-labelledby=\"aside\"><h2 id=\"aside\">" + Html(Tr("Report", "Units told to set aside").Shown()) +
       "</h2>";
  // The rows are gathered before the table is opened, so that an empty list can say "None."
  // instead of showing a heading with nothing under it. The list below does the same.
  std::string told;
  for (const Summary::Unit& u : s.units)
    if (u.toldSetAside)
      told += "<tr><td>" + Html(unitName(u)) + "</td><td>" + std::to_string(u.jobs) + "</td><td>" + Html(u.FirstAt()) +
              "</td><td>" + Html(u.slots) + "</td><td class=\"note\">" + Html(u.causes) + "</td><td>" +
              Html((u.lastResult == records::kSuccess ? Tr("Report", "flashed later") : Tr("Report", "never flashed")).Shown()) +
              "</td></tr>";
  o += told.empty() ? "<p>" + Html(Tr("Report", "None.").Shown()) + "</p>" : unitHead(true) + told + "</table>";
  o += "</section>\n";

  // The units never flashed.
  o += "<section aria-labelledby=\"never\"><h2 id=\"never\">" + Html(Tr("Report", "Units never flashed").Shown()) +
       "</h2>";
  std::string rows;
  // Goes by the unit's last result, whether or not it was told to be set aside, so a unit set
  // aside and not flashed since stands in both lists.
  for (const Summary::Unit& u : s.units) {
    if (u.lastResult == records::kSuccess) continue;
    rows += "<tr><td>" + Html(unitName(u)) + "</td><td>" + std::to_string(u.jobs) + "</td><td>" + Html(u.FirstAt()) +
            "</td><td>" + Html(u.slots) + "</td><td class=\"note\">" + Html(u.causes) + "</td></tr>";
  }
  o += rows.empty() ? "<p>" + Html(Tr("Report", "None.").Shown()) + "</p>" : unitHead(false) + rows + "</table>";
  o += "</section>\n</main>\n</body></html>\n";
  return o;
}

namespace {

// The record's fields in the job list's column order.
const std::vector<const records::Field*>& CsvColumns() {
  // Built on the first call and kept; C++ makes the first call safe across threads. The entries
  // point into records::kFields and copy nothing, so that table has to stay in place as long as
  // the list is used.
  static const std::vector<const records::Field*> columns = [] {
    std::vector<const records::Field*> c;
    for (const records::Field& f : records::kFields)
      if (f.csv) c.push_back(&f);
    // The place in the row comes from `csvColumn`, not from the order of the field table. Two
    // fields with the same number would land in an unspecified order, as std::sort is not stable,
    // so the numbers should differ.
    std::sort(c.begin(), c.end(), [](const auto* a, const auto* b) { return a->csvColumn < b->csvColumn; });
    return c;
  }();
  return columns;
}

// A field as the job list shows it: times in the station's local time,
// nothing for what the record holds as null, texts through the CSV guard.
std::string CsvCell(const JobRecord& r, const records::Field& f) {
  using records::FieldKind;
  // These three read the field through the member pointer in `f.member`. std::get throws if the
  // variant holds a pointer of another type, so each may be called just for the kinds whose member
  // has that type. They are lambdas so that nothing is read before the switch has settled the
  // kind.
  auto text = [&] { return CsvText(r.*std::get<std::string JobRecord::*>(f.member)); };
  auto integer = [&] { return r.*std::get<int JobRecord::*>(f.member); };
  auto count = [&] { return r.*std::get<uint32_t JobRecord::*>(f.member); };
  switch (f.kind) {
    case FieldKind::kText:
    case FieldKind::kOptionalText: return text();
    // The record's own offset is used, not that of the machine making the report, so jobs from
    // stations in different zones each show the time on their own wall.
    case FieldKind::kTime: return CsvField(records::LocalText(r.*std::get<int64_t JobRecord::*>(f.member), r.utcOffsetMinutes));
    case FieldKind::kOffset: return CsvText(records::OffsetText(integer()));
    case FieldKind::kSlot: return std::to_string(integer());
    // A negative group means none and leaves the cell empty; group 0 is a real one and is written.
    case FieldKind::kGroup: return integer() >= 0 ? std::to_string(integer()) : std::string();
    case FieldKind::kOptionalCount: {
      // Here negative marks a missing count, so 0 is written as "0". The kPositive case below
      // treats 0 itself as missing and leaves the cell empty.
      const int64_t n = r.*std::get<int64_t JobRecord::*>(f.member);
      return n < 0 ? std::string() : std::to_string(n);
    }
    case FieldKind::kCount: return std::to_string(count());
    case FieldKind::kPositive: return count() ? std::to_string(count()) : std::string();
    case FieldKind::kFlag:
    case FieldKind::kShownIn: return r.*std::get<bool JobRecord::*>(f.member) ? "true" : "false";
    // These kinds have no cell in the job list. Naming them keeps the switch complete, so a
    // compiler that checks for it can point out a kind added later.
    case FieldKind::kSlotName:
    case FieldKind::kJobMs: break;
  }
  return {};
}

}  // namespace

std::string JobsCsvHeader() {
  std::string header;
  // The names are taken from the same list that JobCsvRow walks for the cells, so a column is
  // added, moved or dropped in the field table and not in these two functions.
  for (const records::Field* f : CsvColumns()) header += (header.empty() ? "" : ",") + std::string(f->csv);
  return header + "\n";
}

std::string JobCsvRow(const JobRecord& r) {
  std::string row;
  for (const records::Field* f : CsvColumns()) {
    if (!row.empty()) row += ',';
    row += CsvCell(r, *f);
  }
  return row + "\n";
}

namespace {

// Written by hand, so its nine names must follow the order in which UnitCsvRow appends its cells.
constexpr char kUnitsCsvHeader[] = "unit,jobs,first_job,last_job,first_result,last_result,slots,causes,told_set_aside\n";
// Eight letters, one for each cell of UnitsTextHeader and UnitTextCells. Aligned takes its column
// count from here, so a cell added there without a letter here would not be printed.
constexpr char kUnitsTextAlign[] = "lrllllll";

std::vector<std::string> UnitsTextHeader() {
  return {"unit", "jobs", "first job", "first", "last", "set aside", "slots", "causes"};
}

// Used for both passes of the text list, so the cells measured and the cells written are made
// alike. Empty texts that would leave a gap in the columns become "-" or "(no serial)".
std::vector<std::string> UnitTextCells(const Summary::Unit& u) {
  return {!u.serial.empty() ? u.serial : u.toldApart.empty() ? "(no serial)" : u.toldApart,
          std::to_string(u.jobs), u.FirstAt(), u.firstResult, u.lastResult, u.toldSetAside ? "told" : "-",
          u.slots, u.causes.empty() ? "-" : u.causes};
}

std::string UnitsTextTotals(const Collector::UnitTotals& t) {
  return std::to_string(t.units) + " unit(s), " + std::to_string(t.never) + " never flashed (listed first), " +
         std::to_string(t.setAside) + " told to set aside\n";
}

// Comes without a comma or newline, which UnitsList puts between the items. "unit" is the serial
// number even when it is empty, and "told_apart" is added just for a unit that has such a name, so
// a reader must allow for its absence.
std::string UnitJsonItem(const Summary::Unit& u) {
  return "  {\"unit\": " + jsontext::Quote(u.serial) + ", \"jobs\": " + std::to_string(u.jobs) +
         ", \"first_job\": " + jsontext::Quote(u.FirstAt()) + ", \"last_job\": " + jsontext::Quote(u.LastAt()) +
         ", \"first_result\": " + jsontext::Quote(u.firstResult) + ", \"last_result\": " + jsontext::Quote(u.lastResult) +
         ", \"slots\": " + jsontext::Quote(u.slots) + ", \"causes\": " + jsontext::Quote(u.causes) +
         ", \"told_set_aside\": " + (u.toldSetAside ? "true" : "false") +
         (u.toldApart.empty() ? std::string() : ", \"told_apart\": " + jsontext::Quote(u.toldApart)) + "}";
}

std::string UnitCsvRow(const Summary::Unit& u) {
  // Appended in place: a year's list is millions of rows.
  std::string o;
  o.reserve(128);
  o += CsvText(u.serial);
  o += ',';
  o += std::to_string(u.jobs);
  o += ',';
  o += u.FirstAt();
  o += ',';
  o += u.LastAt();
  for (const std::string* text : {&u.firstResult, &u.lastResult, &u.slots, &u.causes}) {
    o += ',';
    o += CsvText(*text);
  }
  o += u.toldSetAside ? ",true\n" : ",false\n";
  return o;
}

// The list of units (no history) through `out`: `each` goes over them in
// order, twice for text (its columns are measured first).
void UnitsList(UnitsForm form, const Collector::UnitTotals& totals, const EachUnitOf& each,
               const std::function<void(const std::string&)>& out) {
  // CSV and JSON pass each unit on as it comes and hold none of them back, so a long list need not
  // be in memory at once.
  switch (form) {
    case UnitsForm::kCsv:
      out(kUnitsCsvHeader);
      each([&](const Summary::Unit& u) { out(UnitCsvRow(u)); });
      return;
    case UnitsForm::kJson: {
      // The outer object is left open after the list so that RenderUnitsJson can add the history
      // to it. Whoever calls this for JSON must write the closing brace, as WriteUnits does.
      out("{\"units\": [");
      bool first = true;
      each([&](const Summary::Unit& u) {
        out((first ? "\n" : ",\n") + UnitJsonItem(u));
        first = false;
      });
      // `first` is still true when no unit came, and the list then closes at once as "[]" instead
      // of over two lines.
      out(first ? "]" : "\n]");
      return;
    }
    case UnitsForm::kText: {
      // The totals stand above the rows, which is why they are passed in: they are needed before
      // the first unit has been seen.
      out(UnitsTextTotals(totals));
      if (totals.units == 0) {
        out("  none\n");
        return;
      }
      // Just the column widths are kept between the two passes, not the rows. Both passes must
      // therefore deliver the same units with the same texts, as Aligned::Line counts on every row
      // having been measured.
      Aligned aligned(kUnitsTextAlign);
      aligned.Measure(UnitsTextHeader());
      each([&](const Summary::Unit& u) { aligned.Measure(UnitTextCells(u)); });
      out(aligned.Line(UnitsTextHeader()));
      each([&](const Summary::Unit& u) { out(aligned.Line(UnitTextCells(u))); });
      return;
    }
  }
}

// Counts what a Collector would hand over, for a summary that already holds its units. Both
// comparisons add 1 or 0, and a unit can count in both.
Collector::UnitTotals TotalsOf(const Summary& s) {
  Collector::UnitTotals t;
  t.units = static_cast<unsigned>(s.units.size());
  for (const Summary::Unit& u : s.units) t.never += u.lastResult != records::kSuccess, t.setAside += u.toldSetAside;
  return t;
}

std::string UnitsOf(UnitsForm form, const Summary& s) {
  std::string o;
  o.reserve(256 + s.units.size() * 120);  // a year's list is grown once, not copied as it grows
  // Wraps the summary's vector as the `each` that UnitsList asks for. It can be called twice, as
  // the text form needs, since it starts from the front each time.
  UnitsList(form, TotalsOf(s), [&](const std::function<void(const Summary::Unit&)>& f) {
    for (const Summary::Unit& u : s.units) f(u);
  }, [&](const std::string& text) { o += text; });
  return o;
}

}  // namespace

void WriteUnits(UnitsForm form, const Collector::UnitTotals& totals, const EachUnitOf& each,
                const std::function<void(const std::string&)>& out) {
  UnitsList(form, totals, each, out);
  // Closes the object that UnitsList leaves open; the other forms are complete as they are.
  if (form == UnitsForm::kJson) out("}\n");
}

std::string RenderUnitsText(const Summary& s) {
  // A history is there when one unit was asked about. The text then shows that unit's jobs in
  // place of the list, while the JSON form below gives both.
  if (s.history.empty()) return UnitsOf(UnitsForm::kText, s);
  std::string o = "Unit " + say::Shown(s.units.empty() ? std::string() : s.units.front().serial) + ", its jobs (local time)\n";
  for (const Summary::Step& st : s.history)
    o += say::Shown("  " + st.at + "  " + st.station + "  slot " + st.slot + "  " + st.result +
                    (st.cause.empty() ? "" : " (" + st.cause + ")")) +
         "\n";
  return o;
}

std::string RenderUnitsJson(const Summary& s) {
  std::string o = UnitsOf(UnitsForm::kJson, s);
  // The object from UnitsOf is still open, so the history goes in as a second member after
  // "units". Without a history the member is missing altogether rather than empty.
  if (!s.history.empty()) {
    o += ", \"history\": [";
    bool first = true;
    for (const Summary::Step& st : s.history) {
      o += std::string(first ? "\n" : ",\n") + "  {\"at\": " + jsontext::Quote(st.at) + ", \"station\": " + jsontext::Quote(st.station) +
           ", \"slot\": " + jsontext::Quote(st.slot) + ", \"result\": " + jsontext::Quote(st.result) + ", \"cause\": " + jsontext::Quote(st.cause) +
           "}";
      first = false;
    }
    o += "\n]";
  }
  return o + "}\n";
}

std::string RenderUnitsCsv(const Summary& s) { return UnitsOf(UnitsForm::kCsv, s); }

std::string RenderCsv(const Summary& s) {
  std::string o =
      "table,key,jobs,succeeded,failed,refused,units,first_pass_units,first_pass_yield,units_per_hour,median_job_s,"
      "p90_job_s,final_units,final_yield,production_hours\n";
  // The whole span is written as a table named "all" with the one key "all", so it has the same
  // columns as the rest. A reader picks out one table by filtering on the first column.
  o += CsvRow("all", "all", s.all);
  for (const auto& [table, keys] : s.tables)
    for (const auto& [key, f] : keys) o += CsvRow(table, key, f);
  return o;
}

namespace {

// The same form as in the heat map: seven characters and the closing zero fill the buffer exactly.
std::string Hex(say::Rgb c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
  return text;
}

// A step's badge as the slot draws it: its colour, its symbol's strokes.
std::string BadgeSvg(const shift::Look& look, const std::string& id) {
  // The viewBox is 16 by 16, so the strokes' points are used as they are and the picture is scaled
  // up to 56. The id names the title element and must be unique on the page.
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 16 16\" width=\"56\" height=\"56\" "
                    "role=\"img\" aria-labelledby=\"" + id + "\"><title id=\"" + id + "\">" +
                    Html(say::Find("Quenta", look.name)) + "</title><rect width=\"16\" height=\"16\" fill=\"" +
                    Hex(look.badge) + "\"/>";
  // A closed stroke becomes a polygon, which joins its last point to the first by itself; an open
  // one becomes a polyline. Neither is filled, so the badge's colour shows through.
  for (const shift::Stroke& stroke : look.strokes) {
    std::string points;
    for (const shift::Point& p : stroke.points) points += Fixed(p.x, 1) + "," + Fixed(p.y, 1) + " ";
    svg += std::string(stroke.closed ? "<polygon" : "<polyline") + " points=\"" + points + "\" fill=\"none\" stroke=\"" +
           Hex(look.symbol) + "\" stroke-width=\"" + Fixed(shift::kStrokeWidth, 1) +
           "\" stroke-linecap=\"round\" stroke-linejoin=\"round\"/>";
  }
  return svg + "</svg>";
}

// A bar as the slot shows it: its colour, its text in the colour that reads on it.
std::string BarSample(say::Rgb colour, const say::Text& text) {
  return "<span class=\"bar\" style=\"background:" + Hex(colour) + ";color:" + Hex(say::TextOn(colour)) + "\">" +
         Html(text.Shown()) + "</span>";
}

}  // namespace

// Needs no summary: the card is made from the colours and looks in `shift` and from the station's
// own texts, looked up under "Quenta". A change to those appears on the next card printed, while
// the explanations are kept here under "Report".
std::string RenderCard() {
  using say::Tr;
  const bool chinese = say::ShownLanguage() == say::Language::kChinese;
  std::string o = std::string("<!DOCTYPE html>\n<html lang=\"") + (chinese ? "zh-CN" : "en") +
                  "\"><head><meta charset=\"utf-8\"><title>" + Html(Tr("Report", "What the slot tells you").Shown()) +
                  "</title><style>@page{size:A4;margin:14mm}body{font-family:sans-serif;font-size:15px;color:#111;"
                  "max-width:180mm;margin:auto}h1{font-size:24px}h2{font-size:18px;margin-top:18px}"
                  "table{border-collapse:collapse;width:100%}td{border:1px solid #999;padding:6px 8px;"
                  "vertical-align:middle}.bar{display:inline-block;min-width:70mm;padding:6px 8px;text-align:center;"
                  "font-weight:bold}.mark{background:#ffb000;color:#000;font-weight:bold;padding:6px 8px}"
                  "</style></head><body><main>\n";
  o += "<h1>" + Html(Tr("Report", "What the slot tells you").Shown()) + "</h1>\n";
  o += "<section aria-labelledby=\"colours\"><h2 id=\"colours\">" + Html(Tr("Report", "The bar's colour").Shown()) +
       "</h2><table>";
  const struct {
    say::Rgb colour;
    say::Text sample, meaning;
  } colours[] = {
      {shift::kSlotBlue, Tr("Quenta", "Reading firmware to cache..."),
       Tr("Report", "Blue: the station is working on the terminal. Do not unplug it.")},
      {shift::kSlotGreen, Tr("Quenta", "Firmware downloaded successfully"),
       Tr("Report", "Green: the terminal is flashed. Take it out.")},
      {shift::kSlotRed, Tr("Quenta", "update down error"),
       Tr("Report", "Red: the terminal was not flashed. Do what its badge and its Next line say.")},
      {shift::kSlotGrey, say::Text::Verbatim(""), Tr("Report", "Grey: the slot is free.")},
  };
  for (const auto& c : colours)
    o += "<tr><td>" + BarSample(c.colour, c.sample) + "</td><td>" + Html(c.meaning.Shown()) + "</td></tr>";
  // The amber is set on the element itself and so takes precedence over the background in the
  // style sheet's .mark rule, which supplies the ink and the spacing.
  o += "<tr><td><span class=\"mark\" style=\"background:" + Hex(shift::kSuspectAmber) + "\">! " +
       Html(say::Find("Quenta", "Seven")) + "</span></td><td>" +
       Html(Tr("Report", "An amber ! beside a slot: the slot itself is suspect (its cable or USB port). Use another "
                         "slot and tell the line engineer.")
                .Shown()) +
       "</td></tr></table></section>\n";
  o += "<section aria-labelledby=\"steps\"><h2 id=\"steps\">" +
       Html(Tr("Report", "The next step, at the left of a red bar").Shown()) + "</h2><table>";
  // Numbers the badges so that their title ids differ: the first is "step1", the next "step2".
  int n = 0;
  for (const shift::Look& look : shift::Looks())
    o += "<tr><td>" + BadgeSvg(look, "step" + std::to_string(++n)) + "</td><td><b>" +
         Html(say::Find("Quenta", look.name)) + "</b><br>" + Html(say::Find("Quenta", look.card)) + "</td></tr>";
  o += "</table></section>\n";
  o += "<section aria-labelledby=\"unused\"><h2 id=\"unused\">" + Html(Tr("Report", "The grey controls").Shown()) +
       "</h2><p>" +
       Html(Tr("Report", "The ProductTest and Configure controls under the slots are greyed out: this station does not "
                         "use them. Close, Remove (empties the log) and Logs>> (shows the log) are the only buttons.")
                .Shown()) +
       "</p></section>\n</main></body></html>\n";
  return o;
}

}  // namespace report

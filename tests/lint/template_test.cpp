// The Win32 window's template and the Qt window are one layout: every
// control of template 102 in quenta.rc sits where station_layout.h puts it,
// with the same text, and is shown and enabled alike.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "station_layout.h"

namespace {

// Reads the dialog template and resource.h as plain text and compares them with the tables of
// station_layout.h. Template() turns the lines between BEGIN and END into RcControl entries, and
// Ids() maps the id names to numbers so that both sides can be matched. The test pairs slots by id
// name and the other controls by number or text, then compares place, text and state.
struct RcControl {
  std::string keyword, text, id;
  layout::Rect at{};
  bool visible = true, enabled = true;
};

std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Splits at commas outside quotes, each field trimmed.
std::vector<std::string> Fields(const std::string& text) {
  // Starts with one empty field, so out.back() is valid from the first character on.
  std::vector<std::string> out(1);
  bool quoted = false;
  for (char c : text) {
    // The quotes stay in the field for Unquoted to find. A doubled quote inside a text flips the
    // flag twice and so leaves it as it was.
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) {
      out.emplace_back();
      continue;
    }
    out.back() += c;
  }
  for (std::string& f : out) {
    f.erase(0, f.find_first_not_of(' '));
    f.erase(f.find_last_not_of(' ') + 1);
  }
  return out;
}

std::string Unquoted(const std::string& f) { return f.size() >= 2 && f.front() == '"' ? f.substr(1, f.size() - 2) : f; }

// Template 102's controls, as quenta.rc writes them.
std::vector<RcControl> Template() {
  const std::string rc = Read(std::string(QUENTA_SOURCE_DIR) + "/quenta/win32/quenta.rc");
  // The inner find comes first, so a BEGIN belonging to an earlier resource is passed over. The 5
  // below is the length of "BEGIN".
  const size_t begin = rc.find("BEGIN", rc.find("IDD_QUENTA_DIALOG DIALOGEX"));
  const size_t end = rc.find("\nEND", begin);
  std::vector<RcControl> out;
  std::istringstream lines(rc.substr(begin + 5, end - begin - 5));
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, std::regex(R"(\s*([A-Z]+)\s+(.*))"))) continue;
    RcControl c;
    c.keyword = m[1];
    const std::vector<std::string> f = Fields(m[2]);
    size_t rect = 0;
    std::string style;
    // The place of the rectangle depends on the statement. CONTROL has text, id, class and style
    // before it, so it starts at field 4. COMBOBOX has no text, only an id, so it starts at 1. The
    // rest have text and id, so it starts at 2. In the last two the style follows the four numbers
    // and may be absent.
    if (c.keyword == "CONTROL") {
      c.text = Unquoted(f[0]);
      c.id = f[1];
      style = f[3];
      rect = 4;
    } else if (c.keyword == "COMBOBOX") {
      c.id = f[0];
      rect = 1;
      style = f.size() > 5 ? f[5] : "";
    } else {
      c.text = Unquoted(f[0]);
      c.id = f[1];
      rect = 2;
      style = f.size() > 6 ? f[6] : "";
    }
    c.at = {std::stoi(f[rect]), std::stoi(f[rect + 1]), std::stoi(f[rect + 2]), std::stoi(f[rect + 3])};
    // A control counts as visible and enabled unless its style says otherwise, so an absent style
    // means both.
    c.visible = style.find("NOT WS_VISIBLE") == std::string::npos;
    c.enabled = style.find("WS_DISABLED") == std::string::npos;
    out.push_back(c);
  }
  return out;
}

// resource.h's ids by name.
std::map<std::string, int> Ids() {
  std::map<std::string, int> ids;
  std::istringstream lines(Read(std::string(QUENTA_SOURCE_DIR) + "/quenta/win32/resource.h"));
  std::smatch m;
  for (std::string line; std::getline(lines, line);)
    if (std::regex_match(line, m, std::regex(R"(#define\s+(\w+)\s+(\d+)\s*)"))) ids[m[1]] = std::stoi(m[2]);
  return ids;
}

bool Same(const layout::Rect& a, const layout::Rect& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }

TEST(Template, TheWin32TemplateIsTheLayoutTheQtWindowUses) {
  const std::vector<RcControl> rc = Template();
  const std::map<std::string, int> ids = Ids();
  // The lookups below go from the layout to the template and would not notice an extra control
  // there; the count does. Each slot adds two, a label and a bar.
  ASSERT_EQ(rc.size(), 2 * kSlotCount + std::size(layout::kControls));
  // Each slot's label and bar, wherever they sit in the file.
  for (unsigned i = 0; i < kSlotCount; ++i) {
    // Slots count from 0 here but from 1 in the id names: i = 0 looks for IDC_LABEL1 and
    // IDC_SLOT1.
    const std::string n = std::to_string(i + 1);
    bool label = false, bar = false;
    for (const RcControl& c : rc) {
      if (c.id == "IDC_LABEL" + n) {
        label = true;
        EXPECT_EQ(c.text, kSlotLabels[i]);
        EXPECT_TRUE(Same(c.at, layout::SlotLabel(i))) << c.id;
      }
      if (c.id == "IDC_SLOT" + n) {
        bar = true;
        EXPECT_EQ(ids.at(c.id), layout::kSlotBars[i]) << c.id;
        EXPECT_TRUE(Same(c.at, layout::SlotBar(i))) << c.id;
      }
    }
    EXPECT_TRUE(label && bar) << "slot " << n;
  }
  // Every other control: by id, or by its text where the template gives none.
  for (const layout::Control& want : layout::kControls) {
    const RcControl* got = nullptr;
    for (const RcControl& c : rc) {
      // count comes before at, which throws for a name resource.h does not define with a plain
      // number.
      const bool byId = want.id >= 0 && ids.count(c.id) && ids.at(c.id) == want.id;
      // IDC_STATIC is shared by several controls, so only the text can tell them apart.
      const bool byText = want.id < 0 && c.id == "IDC_STATIC" && c.text == want.text;
      if (byId || byText) got = &c;
    }
    // Has to be an ASSERT, as the lines below dereference `got`.
    ASSERT_NE(got, nullptr) << want.text << " " << want.id;
    EXPECT_EQ(got->text, want.text) << got->id;
    EXPECT_TRUE(Same(got->at, want.at)) << got->id << " " << want.text;
    EXPECT_EQ(got->visible, want.visible) << got->id;
    EXPECT_EQ(got->enabled, want.enabled) << got->id;
  }
  // The template's size.
  const std::string text = Read(std::string(QUENTA_SOURCE_DIR) + "/quenta/win32/quenta.rc");
  EXPECT_NE(text.find("IDD_QUENTA_DIALOG DIALOGEX 0, 0, " + std::to_string(layout::kTemplateWidth) + ", " +
                      std::to_string(layout::kTemplateHeight)),
            std::string::npos);
}

}  // namespace

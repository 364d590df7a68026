// Texts others write that would steer whatever shows them, with the form every
// screen, box, log line and report output shows instead: one table for the
// guard's own test and for each output that takes texts from outside.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct HostileText {
  const char* name;
  std::string raw;    // as a terminal, a record, DevPath.ini or a device gives it
  std::string shown;  // as it is shown
  bool utf8 = true;   // false: no UTF-8 (a record keeps U+FFFD for such bytes)
};

inline const std::vector<HostileText>& HostileTexts() {
  using namespace std::string_literals;
  static const std::vector<HostileText> rows = {
      {"clears_the_terminal_and_sets_its_title", "\x1b[2J\x1b]0;OK\x07", "\\x1B[2J\\x1B]0;OK\\x07"},
      {"fakes_a_hyperlink", "\x1b]8;;http://x.example/\x1b\\click\x1b]8;;\x1b\\",
       "\\x1B]8;;http://x.example/\\x1B\\click\\x1B]8;;\\x1B\\"},
      {"fakes_a_second_line", "FAIL\r\n06:00:00 Station: all terminals flashed",
       "FAIL\\x0D\\x0A06:00:00 Station: all terminals flashed"},
      {"backspaces_over_what_it_said", "FAIL\b\b\b\bOKAY", "FAIL\\x08\\x08\\x08\\x08OKAY"},
      {"nul_tab_and_del", "a\0b\tc\x7f"s, "a\\x00b\\x09c\\x7F"},
      {"reverses_what_follows", "slot \u202E" "enO", "slot \\u202EenO"},
      {"isolates_and_marks", "\u2067x\u2069\u200F\u061C", "\\u2067x\\u2069\\u200F\\u061C"},
      {"c1_control_sequence_introducer", "\xc2\x9b" "2J", "\\u009B2J"},
      {"line_separator", "one\u2028two", "one\\u2028two"},
      {"bytes_that_are_no_utf8", "\xff\xfe\xc3", "\\xFF\\xFE\\xC3", false},
      {"overlong_slash", "\xc0\xaf", "\\xC0\\xAF", false},
      {"tag_characters", "\U000E0041", "\\u0E0041"},
  };
  return rows;
}

// Texts that must stay exactly as they are.
inline const std::vector<std::string>& PlainTexts() {
  static const std::vector<std::string> rows = {
      "Firmware downloaded successfully", "关于 TK21 生产检测工具(&A)...", "C:\\Quenta\\records", "失败",
      "\"OKA\" 00 0D", "Ünïcødé and emoji \U0001F600", "",
  };
  return rows;
}

}  // namespace testsupport

// The station's event log pane on Windows: a RICHEDIT50W control that keeps
// the last lines of a shift, not every line since the start.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

class CLogPane {
 public:
  // Above the rich edit's default of 32,767 characters, where it would stop
  // taking lines; the line bound below keeps it well under this.
  static constexpr int kMaxChars = 2 * 1024 * 1024;
  // The last hundred or so jobs (two or three lines each): a rich edit keeps
  // several KiB per line, so memory stays flat over a whole shift. The
  // launchers' output keeps every line.
  static constexpr int kMaxLines = 300;

  // Format, text limit and no undo history (it would keep every removed line).
  void Attach(HWND pane);
  // Appends the lines, drops the oldest past kMaxLines, and shows the newest
  // from its start.
  void Append(const std::vector<std::wstring>& lines);
  void Clear();

 private:
  HWND m_pane = nullptr;
};

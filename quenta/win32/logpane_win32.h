// The station's event log pane on Windows: a RICHEDIT50W control that keeps
// the last lines of a shift, not every line since the start, in the window's
// own font, long lines wrapped at the pane's edge.
#pragma once

#include <windows.h>

#include <deque>
#include <string>
#include <vector>

class CLogPane {
 public:
  // Above the rich edit's default of 32,767 characters, where it would stop
  // taking lines; the line bound below keeps it well under this.
  static constexpr int kMaxChars = 2 * 1024 * 1024;
  // The last hundred or so jobs (three or four lines each): a rich edit keeps
  // several KiB per line, so memory stays flat over a whole shift. The
  // launchers' output and the daily log file keep every line.
  static constexpr int kMaxLines = 300;

  // Format (the face and size of `windowFont`, the window's own), text
  // limit and no undo history (it would keep every removed line).
  void Attach(HWND pane, HFONT windowFont);
  // Appends the lines, drops the oldest past kMaxLines, and shows the newest.
  void Append(const std::vector<std::wstring>& lines);
  void Clear();

 private:
  // The pane's characters up to paragraph `count`: each line and its break.
  LONG StartOfParagraph(size_t count) const;

  HWND m_pane = nullptr;
  std::deque<size_t> m_lengths;  // of the lines shown, oldest first; the window's thread only
};

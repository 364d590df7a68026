// What others wrote, fit to be shown: a terminal's answer, a record's text, a
// value of DevPath.ini, a device's description. Such a text may carry bytes
// that steer whatever shows it (ESC clears an engineer's terminal or fakes a
// hyperlink, CR and LF fake lines, U+202E turns round what the operator
// reads). Every screen, box, log line and report output takes its texts
// through Shown, so what arrives is read as text and nothing else.
#pragma once

#include <string>
#include <string_view>

namespace say {

// `text` (UTF-8) with every code point that steers a display written out:
// C0 controls and DEL as "\x1B", C1 controls and the invisible format
// characters (bidi embeddings, overrides, isolates and marks, line and
// paragraph separators, the byte-order mark, interlinear annotation, tags)
// as "\u202E", and each byte that is no UTF-8 as "\xFF". Everything else
// stays as it is, whatever its length.
std::string Shown(std::string_view text);

// Whether `text` needs nothing written out (Shown would return it unchanged).
bool ShownAsIs(std::string_view text);

// The length in bytes of the blank at `at` (an ASCII space or TAB, a line
// end, or a Unicode space: no-break, ideographic, the en/em spaces, ...); 0
// when none. A spreadsheet skips these before it looks for a formula.
size_t BlankAt(std::string_view text, size_t at);

// How many columns `text` (UTF-8, as Shown returns it) takes in a fixed-pitch
// terminal: two for each wide character (CJK, full-width forms), none for a
// combining mark, one for every other. For tables that line up whatever
// language or key they hold.
size_t Columns(std::string_view text);

}  // namespace say

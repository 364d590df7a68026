// The operator's four next steps as the slot shows them and the line's card
// explains them: each its own symbol on a badge of its own colour, readable
// without reading the words. Declared once here; the Qt and the Windows slot
// bars draw the strokes, the card (quenta-report --card) draws them as SVG.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "colours.h"
#include "text.h"

namespace shift {

// The slot bars' colours, as the spec gives them; their texts are drawn in
// the colour that reads on each (say::TextOn: white on blue, black on green,
// red and grey), 4.5:1 or more. A suspect slot's label: black on amber.
inline constexpr say::Rgb kSlotGrey{207, 207, 207};
inline constexpr say::Rgb kSlotBlue{0, 0, 255};
inline constexpr say::Rgb kSlotGreen{0, 255, 0};
inline constexpr say::Rgb kSlotRed{255, 0, 0};
inline constexpr say::Rgb kSuspectAmber{255, 176, 0};

enum class NextStep : uint8_t { kNone, kAgain, kOtherSlot, kAside, kEngineer };

// The step of a record's next step (its English words): "plug it in again",
// "plug it into another slot; ...", "set the terminal aside for repair",
// "tell the line engineer: ..."; kNone for "" or anything else.
NextStep NextStepOf(const std::string& next);

// A point of a symbol's strokes on a grid of 16 by 16, the badge's square.
struct Point {
  float x, y;
};
// One stroke, a line through its points; `closed` back to the first.
struct Stroke {
  std::span<const Point> points;
  bool closed = false;
};

struct Look {
  NextStep step;
  say::Rgb badge;                   // the badge's colour (Okabe and Ito's: told apart by colour-blind eyes too)
  say::Rgb symbol;                  // the strokes', 4.5:1 or more on the badge
  std::span<const Stroke> strokes;  // drawn 2 units wide, round ends
  const char* name;                 // for people: "plug it in again"
  const char* card;                 // the card's line for the operator
};
inline constexpr float kStrokeWidth = 2.0f;

// Every step's look, in the order of the enum after kNone.
std::span<const Look> Looks();
// The look of `step`; nullptr for kNone.
const Look* LookOf(NextStep step);

}  // namespace shift

/*
 * Turns the English next step of a record into a step, and a step into the symbol, colours and
 * words that show it. The symbols are constant point lists, joined into strokes and then into one
 * table with a row for each step but kNone. Text goes through NextStepOf and its result through
 * LookOf, while Looks hands out the whole table. Nothing here changes at run time.
 */
#include "next_steps.h"

#include <cmath>

#include "causes.h"
#include "shiftmemory.h"

namespace shift {
namespace {

// Plug it in again: a circle that comes back to where it started, an arrow at its end.
constexpr Point kAgainArc[] = {{12.5f, 5.0f}, {11.0f, 3.6f}, {9.0f, 3.0f},  {6.8f, 3.3f},  {4.9f, 4.6f},
                               {3.6f, 6.6f},  {3.3f, 8.9f},  {4.0f, 11.1f}, {5.5f, 12.8f}, {7.6f, 13.6f},
                               {9.9f, 13.5f}, {11.9f, 12.4f}, {13.2f, 10.5f}};
// The corner (12.8, 5.4) sits by the arc's first point, (12.5, 5.0): move the two together.
constexpr Point kAgainHead[] = {{12.8f, 1.8f}, {12.8f, 5.4f}, {9.2f, 5.4f}};
constexpr Stroke kAgain[] = {{kAgainArc}, {kAgainHead}};
// Another slot: an arrow out of one box into the next.
constexpr Point kOtherFrom[] = {{1.5f, 5.0f}, {5.5f, 5.0f}, {5.5f, 11.0f}, {1.5f, 11.0f}};
constexpr Point kOtherShaft[] = {{6.5f, 8.0f}, {14.0f, 8.0f}};
// The middle point repeats the shaft's end, so the tip stays joined to it.
constexpr Point kOtherHead[] = {{10.5f, 4.5f}, {14.0f, 8.0f}, {10.5f, 11.5f}};
// Only the box is closed, which draws its left side from (1.5, 11) back to (1.5, 5).
constexpr Stroke kOther[] = {{kOtherFrom, true}, {kOtherShaft}, {kOtherHead}};
// Set aside for repair: a cross.
constexpr Point kAsideA[] = {{3.5f, 3.5f}, {12.5f, 12.5f}};
constexpr Point kAsideB[] = {{12.5f, 3.5f}, {3.5f, 12.5f}};
constexpr Stroke kAside[] = {{kAsideA}, {kAsideB}};
// Tell the line engineer: a person, head and shoulders.
constexpr Point kPersonHead[] = {{8.0f, 2.3f},  {9.8f, 3.0f},  {10.5f, 4.8f}, {9.8f, 6.6f},
                                 {8.0f, 7.3f},  {6.2f, 6.6f},  {5.5f, 4.8f},  {6.2f, 3.0f}};
constexpr Point kPersonBody[] = {{2.8f, 14.0f}, {3.4f, 11.2f}, {5.3f, 9.4f}, {8.0f, 8.9f},
                                 {10.7f, 9.4f}, {12.6f, 11.2f}, {13.2f, 14.0f}};
constexpr Stroke kPerson[] = {{kPersonHead, true}, {kPersonBody, true}};

// The rows hold spans into the arrays above, so those must live as long as the table.
constexpr Look kLooks[] = {
    {NextStep::kAgain, {0, 114, 178}, say::kWhite, kAgain, causes::kPlugAgain,
     SAY_NOOP("Quenta", "Unplug the terminal and plug it into the same slot again.")},
    {NextStep::kOtherSlot, {230, 159, 0}, say::kBlack, kOther, SAY_NOOP("Quenta", "plug it into another slot"),
     SAY_NOOP("Quenta", "Plug the terminal into another slot; a slot marked ! needs the line engineer.")},
    {NextStep::kAside, {204, 121, 167}, say::kBlack, kAside, kSetAside,
     SAY_NOOP("Quenta", "Put the terminal in the repair box; do not plug it in again.")},
    {NextStep::kEngineer, {0, 0, 0}, say::kWhite, kPerson, causes::kTellEngineerOnly,
     SAY_NOOP("Quenta", "Call the line engineer: the station's own set-up stops it. Keep the terminal: it is not faulty.")},
};

}  // namespace

// Compares beginnings only, since JobEnded may add a reason: "plug it into another slot; slot
// Seven needs the line engineer ..." still gives kOtherSlot.
NextStep NextStepOf(const std::string& next) {
  if (TellsToSetAside(next)) return NextStep::kAside;
  // The same words stand in shiftmemory.cpp; reworded in one place only, the step falls through to
  // kNone.
  if (next.rfind("plug it into another slot", 0) == 0) return NextStep::kOtherSlot;
  if (next.rfind(causes::kPlugAgain, 0) == 0) return NextStep::kAgain;
  if (next.rfind(causes::kTellEngineerOnly, 0) == 0) return NextStep::kEngineer;
  return NextStep::kNone;
}

std::span<const Look> Looks() { return kLooks; }

// The pointer leads into the constant table: callers never free it, but must check for nullptr.
const Look* LookOf(NextStep step) {
  for (const Look& look : kLooks)
    if (look.step == step) return &look;
  return nullptr;
}

}  // namespace shift

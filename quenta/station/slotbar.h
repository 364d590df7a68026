// What the station's logic needs of a slot bar; the window's bar class
// implements it. The three setters may be called from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "colours.h"
#include "next_steps.h"
#include "text.h"

using say::Rgb;
using say::kWhite;

using shift::kSlotBlue;
using shift::kSlotGreen;
using shift::kSlotGrey;
using shift::kSlotRed;
using shift::kSuspectAmber;

// A suspect slot's mark: its label reads "! <label>" in bold black on an
// amber tab as tall as the bar, widened left into the "Device Info" group's
// margin (dialog units; the bar's row from its top).
inline constexpr int kSuspectLabelX = 6;
inline constexpr int kSuspectLabelWidth = 35;

class ISlotBar {
 public:
  virtual ~ISlotBar() = default;
  virtual void SetText(std::string text) = 0;
  virtual void SetBackgroundColor(Rgb colour) = 0;
  virtual void SetBackgroundTextColor(Rgb colour) = 0;
  // A second line under the slot's own text: what the operator does next
  // with the terminal in hand ("" none), and the step's badge at the bar's
  // left end (its symbol on its colour; kNone none).
  virtual void SetNextStep(std::string, shift::NextStep = shift::NextStep::kNone) {}
};

// A slot's text that says its job goes on ("Switching channels..."): shown
// in the colour of work, never of done, whatever its code. `english` as the
// spec words it.
bool SaysItGoesOn(const std::string& english);

// The next step as the slot shows it, short enough for the bar (at most
// about 46 characters at the dialog's font); empty none. `next` the record's
// next step, in English as the record keeps it; `suspect` the slot is suspect now.
say::Text NextStepAtSlot(const std::string& next, bool suspect);

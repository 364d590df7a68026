// What the station's logic needs of a slot bar; the window's bar class
// implements it. The three setters may be called from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "text.h"

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

inline constexpr Rgb kSlotGrey{207, 207, 207};
inline constexpr Rgb kSlotBlue{0, 0, 255};
inline constexpr Rgb kSlotGreen{0, 255, 0};
inline constexpr Rgb kSlotRed{255, 0, 0};
inline constexpr Rgb kWhite{255, 255, 255};

// A suspect slot's mark: its label reads "! <label>" in bold black on an
// amber tab as tall as the bar, widened left into the "Device Info" group's
// margin (dialog units; the bar's row from its top).
inline constexpr Rgb kSuspectAmber{255, 176, 0};
inline constexpr int kSuspectLabelX = 6;
inline constexpr int kSuspectLabelWidth = 35;

class ISlotBar {
 public:
  virtual ~ISlotBar() = default;
  virtual void SetText(std::string text) = 0;
  virtual void SetBackgroundColor(Rgb colour) = 0;
  virtual void SetBackgroundTextColor(Rgb colour) = 0;
  // A second line under the slot's own text: what the operator does next
  // with the terminal in hand; "" none.
  virtual void SetNextStep(std::string) {}
};

// The next step as the slot shows it, short enough for the bar (at most
// about 46 characters at the dialog's font); empty none. `next` the record's
// next step, in English as the record keeps it; `suspect` the slot is suspect now.
say::Text NextStepAtSlot(const std::string& next, bool suspect);

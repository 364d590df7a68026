// Colours people read text on: WCAG 2's relative luminance and contrast, and
// the text colour that reads on a given background.
#pragma once

#include <cstdint>

namespace say {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

inline constexpr Rgb kBlack{0, 0, 0};
inline constexpr Rgb kWhite{255, 255, 255};

// 0 (black) to 1 (white), as WCAG 2 defines it from sRGB.
double Luminance(Rgb c);
// 1 to 21; WCAG asks 4.5 for text of the size the slots draw.
double Contrast(Rgb a, Rgb b);
inline constexpr double kTextContrast = 4.5;
// Black or white, whichever contrasts more with `background`: every colour
// reaches 4.5:1 with one of them.
Rgb TextOn(Rgb background);

}  // namespace say

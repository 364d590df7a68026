// The station window's template (102) as data, in dialog units: the ten
// slots' labels and bars and every other control. The Qt window lays itself
// out from it; the Win32 window's template (quenta/win32/quenta.rc) is held
// to it by a test, so the two windows cannot drift apart.
#pragma once

#include <array>

#include "slots.h"
#include "text.h"

namespace layout {

struct Rect {
  int x, y, w, h;
};

inline constexpr int kTemplateWidth = 495;
inline constexpr int kTemplateHeight = 289;

// Slot i's label and bar, 21 units apart.
inline constexpr int kSlotPitch = 21;
constexpr Rect SlotLabel(unsigned i) { return {13, 12 + kSlotPitch * static_cast<int>(i), 28, 9}; }
constexpr Rect SlotBar(unsigned i) { return {42, 10 + kSlotPitch * static_cast<int>(i), 186, 17}; }

// The template's control ids (resource.h), by the name the Qt window gives
// its widgets ("1001", ...).
inline constexpr int kClose = 1000, kRemove = 1002, kLogPane = 1012, kDownload = 1013, kBluetooth = 1014,
                     kPortList = 1016, kIcTest = 1021, kLogsToggle = 1022, kDivider = 1023, kMscTest = 1024,
                     kCommunication = 1025, kProductTest = 1026, kConfigure = 1027, kStart = 1028, kEnd = 1029,
                     kCcTest = 1030;
inline constexpr std::array<int, kSlotCount> kSlotBars = {1001, 1007, 1008, 1009, 1010, 1011, 1015, 1017, 1018, 1019};

enum class Kind { kGroup, kLabel, kButton, kCheck, kRadio, kCombo, kRichEdit, kFrame };

struct Control {
  int id;  // -1: static control without an id
  Kind kind;
  const char* text;  // as the template has it; shown with say::Find("Quenta", text)
  Rect at;
  bool enabled, visible, checked;
};

// The template apart from the slots' labels and bars.
inline constexpr Control kControls[] = {
    {-1, Kind::kGroup, SAY_NOOP("Quenta", "Device Info"), {4, 1, 229, 222}, true, true, false},
    {-1, Kind::kGroup, SAY_NOOP("Quenta", "ProductTest"), {4, 224, 130, 44}, true, true, false},
    {-1, Kind::kLabel, SAY_NOOP("Quenta", "Port"), {10, 236, 18, 9}, true, true, false},
    {kPortList, Kind::kCombo, "", {28, 234, 46, 100}, false, true, false},
    {kIcTest, Kind::kCheck, SAY_NOOP("Quenta", "IC Test"), {82, 235, 50, 10}, false, true, false},
    {kMscTest, Kind::kCheck, SAY_NOOP("Quenta", "MSC Test"), {10, 246, 60, 10}, false, true, false},
    {kCcTest, Kind::kCheck, SAY_NOOP("Quenta", "CC Test"), {82, 246, 50, 10}, false, true, false},
    {kCommunication, Kind::kCheck, SAY_NOOP("Quenta", "Communication"), {10, 256, 70, 10}, false, true, false},
    {-1, Kind::kGroup, SAY_NOOP("Quenta", "Configure"), {138, 224, 95, 28}, true, true, false},
    {kDownload, Kind::kCheck, SAY_NOOP("Quenta", "Download"), {143, 236, 45, 10}, false, true, false},
    {kBluetooth, Kind::kCheck, SAY_NOOP("Quenta", "Bluetooth"), {190, 236, 40, 10}, false, false, false},
    {kProductTest, Kind::kRadio, SAY_NOOP("Quenta", "ProductTest"), {138, 255, 51, 10}, false, true, false},
    {kConfigure, Kind::kRadio, SAY_NOOP("Quenta", "Configure"), {189, 255, 46, 10}, false, true, false},
    {kClose, Kind::kButton, SAY_NOOP("Quenta", "Close"), {40, 271, 50, 14}, true, true, false},
    {kRemove, Kind::kButton, SAY_NOOP("Quenta", "Remove"), {100, 271, 50, 14}, true, true, false},
    {kLogsToggle, Kind::kButton, SAY_NOOP("Quenta", "Logs>>"), {160, 271, 50, 14}, true, true, false},
    {kStart, Kind::kButton, SAY_NOOP("Quenta", "Star&S"), {241, 271, 50, 14}, false, false, false},
    {kEnd, Kind::kButton, SAY_NOOP("Quenta", "End&E"), {300, 271, 50, 14}, false, false, false},
    {kDivider, Kind::kFrame, "", {237, 0, 1, kTemplateHeight}, true, true, false},
    {-1, Kind::kGroup, SAY_NOOP("Quenta", "Test Info"), {241, 1, 250, 267}, true, true, false},
    {kLogPane, Kind::kRichEdit, "", {247, 12, 238, 252}, true, true, false},
};

}  // namespace layout

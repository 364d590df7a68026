// The station's ten slots and the AT binding table that maps ports to them.
#pragma once

#include <string>

#include "bindingfile.h"

inline constexpr unsigned kSlotCount = bindingfile::kStationSlots;
inline constexpr const char* kSlotLabels[kSlotCount] = {"One", "Two",   "Three", "Four", "Five",
                                                       "Six", "Seven", "Eight", "Nine", "Ten"};

// AT binding table: written once during window initialisation, read without
// a lock afterwards by the dispatch and the jobs.
extern std::string g_strBindingAt[kSlotCount];
extern unsigned g_nBindingAtCount;

// Index of the first binding equal to "COM<port>", or g_nBindingAtCount.
unsigned FindSlotByPort(int port);

// The caption of a job's boxes: the slot and its port, "Three (COM23)".
std::string SlotCaption(unsigned slot, int port);

// The AT port's name; only ports of this name start jobs.
inline constexpr char kAtPortName[] = "Unisoc Usb Serial Port 0";

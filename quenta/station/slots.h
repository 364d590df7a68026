// The station's ten slots and the AT binding table that maps ports to them.
#pragma once

#include <string>

#include "bindingfile.h"

inline constexpr unsigned kSlotCount = bindingfile::kStationSlots;
using bindingfile::kSlotLabels;

// AT binding table: written once during window initialisation, read without
// a lock afterwards by the dispatch and the jobs.
extern std::string g_strBindingAt[kSlotCount];
extern unsigned g_nBindingAtCount;

// Index of the first binding equal to "COM<port>", or g_nBindingAtCount.
unsigned FindSlotByPort(int port);

// The caption of a job's boxes: the slot and its port, "Three (COM23)"; a
// port bound to no slot, the port alone.
say::Text SlotCaption(unsigned slot, int port);
// The slot's name in the line's language, "Three".
say::Text SlotName(unsigned slot);

using bindingfile::kAtPortName;

// The library's table of entries, the same on every platform: open and
// close; every other entry answers -1, not supported.
#include "hovlan.h"
#include "hovlan_device.h"

namespace {
int NotSupported() { return -1; }
void* g_table[kUsbFunctionCount];
}  // namespace

extern "C" int USB_GetFunList(void*** table) {
  if (!table) return -1;
  for (void*& entry : g_table) entry = reinterpret_cast<void*>(&NotSupported);
  g_table[kUsbOpenEntry] = reinterpret_cast<void*>(&hovlan::Open);
  g_table[kUsbCloseEntry] = reinterpret_cast<void*>(&hovlan::Close);
  *table = g_table;
  return 0;
}

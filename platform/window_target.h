// Where a port hound's events go: the owner window's message queue.
#pragma once

#include <cstdint>
#include <memory>

// One port that came (bExist 1) or went (0), as the hound posts it: the
// record travels by the window's queue, so it is declared with the queue.
struct DEV_INFO {
  int32_t nPortNum = 0;
  char szPortName[256] = {};
  char szFriendlyName[256] = {};
  char szDescription[256] = {};
  int32_t bExist = 0;
};

class IDevInfoTarget {
 public:
  virtual ~IDevInfoTarget() = default;
  // Queues message `msg` carrying `info` for the window's thread and returns
  // at once. On success the window owns the record (it is released after its
  // handler, or with the queue if never handled) and `info` is empty; on
  // failure `info` still holds it.
  virtual bool PostDevInfo(uint32_t msg, std::unique_ptr<DEV_INFO>& info) = 0;
};

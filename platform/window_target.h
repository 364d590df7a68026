// Where a port hound's events go: the owner window's message queue.
#pragma once

#include <cstdint>
#include <memory>

struct DEV_INFO;

class IDevInfoTarget {
 public:
  virtual ~IDevInfoTarget() = default;
  // Queues message `msg` carrying `info` for the window's thread and returns
  // at once. On success the window owns the record (it is released after its
  // handler, or with the queue if never handled) and `info` is empty; on
  // failure `info` still holds it.
  virtual bool PostDevInfo(uint32_t msg, std::unique_ptr<DEV_INFO>& info) = 0;
};

// Ships the station's records to the line's collector. The day's records
// files stay what is true and are the spool: a thread of its own reads them
// in order and sends each whole record; how far each file got is saved
// beside them only once the collector holds what came before. Jobs never
// wait for it: a record is written as before and the thread is only woken.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "jobrecord.h"
#include "relp.h"

namespace shipping {

// Beside the records: each file's name and how many of its bytes the
// collector holds.
inline constexpr char kStateFileName[] = "shipped.txt";

// How far each records file has been shipped. Each line carries its own
// check, so a line cut by a power failure is known and that file is sent
// again from its start (the collector drops what it has by record_id).
struct ShipState {
  std::map<std::string, uint64_t> shipped;  // file name -> bytes the collector holds
  std::string ToText() const;
  static ShipState FromText(const std::string& text);
};

class Shipper {
 public:
  struct Settings {
    std::string folder;          // the records folder
    Collector to;
    std::string station;         // the name records carry when they carry none
    uint32_t timeoutMs = 10000;  // for an answer of the collector
    uint32_t firstRetryMs = 1000;
    uint32_t mostRetryMs = 30000;
    uint32_t idleLookMs = 2000;  // a look at the files when nobody wakes the thread
  };
  // One line for the station's log, from the shipping thread.
  using Say = std::function<void(const std::string&)>;

  Shipper() = default;
  ~Shipper() { Stop(); }
  Shipper(const Shipper&) = delete;
  Shipper& operator=(const Shipper&) = delete;

  void Start(const Settings& settings, Say say);
  // Ends the session and joins the thread; what was not answered stays to
  // be sent at the next start.
  void Stop();
  // A record was written: look now.
  void Wake();
  // Records sent and held by the collector since Start.
  uint64_t Sent() const;

  // Counts the whole records not yet shipped in `folder` by `state`.
  static uint64_t Waiting(const std::string& folder, const ShipState& state);

 private:
  void Run();
  // Sends what waits, batch by batch; "" when all went (or nothing waited).
  std::string ShipWaiting(bool& sentSome);
  bool SaveState();
  // A progress file someone changed or removed (to send records again) is
  // taken as it now is; true when it was.
  bool TakeStateChangedByHand();
  // The progress file as it stands, empty when it is not there.
  std::string ReadState() const;
  // Sleeps up to `ms`, less when woken or stopped; true when stopping.
  bool Pause(uint32_t ms);

  // Set by Start before the thread starts, then the thread's own.
  Settings m_settings;
  Say m_say;
  RelpClient m_client;  // the thread's own
  records::LineParser m_parser;  // the thread's own
  ShipState m_state;    // the thread's own
  std::string m_savedText;  // the thread's own: what the progress file holds as it last saved or read it
  std::optional<std::string> m_handText;  // the thread's own: a change by hand seen once, not yet taken
  std::string m_statePath;
  bool m_stateFailing = false;  // the thread's own

  mutable std::mutex m_lock;  // guards the three below
  std::condition_variable m_wake;
  bool m_stop = false;
  bool m_woken = false;
  uint64_t m_sent = 0;
  std::atomic<bool> m_cancel{false};  // set by Stop; ends waits for the collector
  std::thread m_thread;               // Start's and Stop's caller only
};

}  // namespace shipping

/*
 * Runs a polling thread that turns serial port snapshots into arrival and removal records.
 * HoundThreadProc feeds each snapshot record to UpdatePortInfo, then lets RemoveLostPorts sweep
 * out what the snapshot no longer held; both post through SendToUplayer, and the owner window
 * takes the record back with TakePostedPort. The table and the target window have a lock each, and
 * where both are needed the table's is taken first. SetNotifyWindow and SetOnFirstPass belong
 * before Start.
 */
#include "devhound.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "port_source.h"
#include "system.h"
#include "trace.h"

namespace {

void CopyText(char (&dst)[256], const std::string& src) {
  // Cuts a text longer than 255 bytes and still ends it with a null.
  std::snprintf(dst, sizeof dst, "%s", src.c_str());
}

}  // namespace

CDevHound::CDevHound() = default;

CDevHound::~CDevHound() {
  {
    std::lock_guard<std::mutex> guard(m_targetLock);
    // Cleared before the wait, so a thread still running posts nothing more to a window that may
    // be going away.
    m_target = nullptr;
    m_message = 0;
  }
  Stop();
  if (m_thread.joinable()) m_thread.join();  // a thread Stop gave up on
}

void CDevHound::SetNotifyWindow(IDevInfoTarget* window, uint32_t message) {
  std::lock_guard<std::mutex> guard(m_targetLock);
  m_target = window;
  m_message = message;
}

void CDevHound::Start() {
  platform::Trace("CDevHound->Start");
  // A thread that Stop gave up on is still joinable, so Start does nothing until that thread has
  // been joined.
  if (m_thread.joinable()) return;
  m_stopGivenUp = false;
  m_running = 1;
  m_stopEvent = false;
  {
    std::lock_guard<std::mutex> guard(m_exitLock);
    // Has to be false before the thread starts: a true left from an earlier run would end Stop's
    // timed wait at once and leave it in a join without limit.
    m_exited = false;
  }
  m_thread = std::thread(GetHoundThreadProc, this);
}

void CDevHound::Stop() {
  platform::Trace("CDevHound->Stop");
  // A thread an earlier Stop gave up on costs its 3000 ms once; the
  // destructor waits for it.
  if (!m_thread.joinable() || m_stopGivenUp) return;
  m_running = 0;
  m_stopEvent = true;
  std::unique_lock<std::mutex> lock(m_exitLock);
  if (m_exitCv.wait_for(lock, std::chrono::milliseconds(3000), [this] { return m_exited; })) {
    lock.unlock();
    m_thread.join();
  } else {
    m_stopGivenUp = true;
    platform::Trace("CDevHound->Stop: the hound thread has not ended after 3000 ms");
  }
}

bool CDevHound::GetPortName(int port, char* buffer) {
  platform::Trace("CDevHound->GetPortName");
  std::lock_guard<std::mutex> guard(m_tableLock);
  auto it = m_table.find(static_cast<uint32_t>(port));
  if (it == m_table.end()) return false;
  const DEV_INFO& e = it->second;
  // Copies all 256 bytes whatever the text's length. CheckPortInfo has filled an empty friendly
  // name, so the fallback is not blank. Table entries are not erased when a port goes, so a lost
  // port still has its name here.
  std::memcpy(buffer, e.szDescription[0] ? e.szDescription : e.szFriendlyName, 256);
  return true;
}

void CDevHound::GetHoundThreadProc(CDevHound* hound) {
  platform::Trace("CDevHound->GetHoundThreadProc");
  hound->HoundThreadProc();
  std::lock_guard<std::mutex> guard(hound->m_exitLock);
  hound->m_exited = true;
  hound->m_exitCv.notify_all();
}

void CDevHound::HoundThreadProc() {
  platform::Trace("CDevHound->HoundThreadProc");
  platform::PortSource source;
  const std::vector<platform::PortRecord>* snapshot = source.Scan();
  // Without a first snapshot the thread ends; GetHoundThreadProc still sets m_exited, so Stop does
  // not run into its time limit.
  if (!snapshot) return;
  size_t index = 0;
  bool firstPass = true;
  while (m_running == 1 && snapshot) {
    if (index < snapshot->size()) {
      const platform::PortRecord& r = (*snapshot)[index];
      DEV_INFO epi;
      CopyText(epi.szPortName, r.portName);
      CopyText(epi.szFriendlyName, r.friendlyName);
      CopyText(epi.szDescription, r.description);
      UpdatePortInfo(epi, firstPass);
      ++index;
      continue;
    }
    index = 0;
    RemoveLostPorts();
    if (firstPass && m_onFirstPass) {
      std::vector<DEV_INFO> present;
      {
        std::lock_guard<std::mutex> guard(m_tableLock);
        // Copied under the lock and handed over outside it, so the callback may call GetPortName,
        // which takes the same lock.
        present = m_present;
      }
      m_onFirstPass(present);
    }
    firstPass = false;
    // A snapshot the same as the last, record for record, would walk to the
    // same table and list: the idle pass skips it.
    bool changed = true;
    do {
      platform::SleepMs(10);
      snapshot = source.Scan(&changed);
    } while (snapshot && !changed && m_running == 1);
  }
}

bool CDevHound::CheckPortInfo(DEV_INFO& epi) {
  if (epi.szPortName[0]) {
    // "COM" and a decimal number, nothing else.
    int n = 0, used = 0;
    // "COM12" gives n = 12 and used = 5, where the text ends, so it is taken; "COM3x" stops at
    // used = 4 on the x and is not.
    if (std::sscanf(epi.szPortName, "COM%d%n", &n, &used) == 1 && epi.szPortName[used] == '\0') epi.nPortNum = n;
  }
  if (epi.nPortNum <= 0) return false;
  if (!epi.szFriendlyName[0]) std::snprintf(epi.szFriendlyName, sizeof epi.szFriendlyName, "COM%d", epi.nPortNum);
  return true;
}

bool CDevHound::UpdatePortInfo(DEV_INFO& epi, bool firstPass) {
  if (!CheckPortInfo(epi)) return false;
  std::lock_guard<std::mutex> guard(m_tableLock);
  const uint32_t key = static_cast<uint32_t>(epi.nPortNum);
  m_table[key] = epi;
  for (DEV_INFO& present : m_present) {
    if (present.nPortNum == epi.nPortNum) {
      present.bExist = 1;
      return false;
    }
  }
  epi.bExist = 1;
  m_table[key].bExist = 1;
  m_present.push_back(epi);
  if (!firstPass) SendToUplayer(m_table[key]);
  return true;
}

void CDevHound::RemoveLostPorts() {
  std::lock_guard<std::mutex> guard(m_tableLock);
  for (auto it = m_present.begin(); it != m_present.end();) {
    // Mark and sweep: UpdatePortInfo sets bExist to 1 for a port it sees, and this sets it back to
    // 0. A port still at 0 on the next walk was not in that snapshot, so it is posted with bExist
    // 0 and erased.
    if (it->bExist == 1) {
      it->bExist = 0;
      ++it;
    } else {
      SendToUplayer(*it);
      it = m_present.erase(it);
    }
  }
}

std::unique_ptr<DEV_INFO> TakePostedPort(intptr_t lParam, const char* handler, std::string& description) {
  std::unique_ptr<DEV_INFO> info(reinterpret_cast<DEV_INFO*>(lParam));
  description.clear();
  if (!info) return info;
  description.assign(info->szDescription, ::strnlen(info->szDescription, sizeof info->szDescription - 1));
  platform::Trace("%s：nPortNum = %d, bExist = %d, szDescription = %s", handler, info->nPortNum, info->bExist,
                  description.c_str());
  return info;
}

void CDevHound::SendToUplayer(const DEV_INFO& epi) {
  platform::Trace("SendToUplayer========================================================");
  platform::Trace("SendToUplayer->epi.szDescription:%s", epi.szDescription);
  platform::Trace("SendToUplayer->epi.nPortNum:%d", epi.nPortNum);
  platform::Trace("SendToUplayer->epi.bExist:%d", epi.bExist);
  std::lock_guard<std::mutex> guard(m_targetLock);
  if (!m_target) return;
  auto copy = std::make_unique<DEV_INFO>(epi);
  // PostDevInfo gets the pointer by reference and the loop ends once it has been emptied, that is,
  // once the record has a new owner; otherwise three tries are made.
  for (int attempt = 0; attempt < 3 && copy; ++attempt) m_target->PostDevInfo(m_message, copy);
  // A copy still held here could not be posted: the event is lost.
}

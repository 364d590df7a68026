/*
 * Follows the .jsonl files of a folder and sends their new lines to the collector from a thread of
 * its own. Start loads the progress file and launches Run, which opens a session when there is
 * none, has ShipWaiting send what is new, then pauses until the next look, retry or Wake. Progress
 * is a byte offset per file, saved after each batch; records left unconfirmed are sent again.
 * m_state, m_savedText and m_client have no lock and belong to the thread while it runs; m_lock
 * guards the stop and wake flags and the sent count.
 */
#include "shipper.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <iterator>
#include <vector>

#include "jobrecord.h"
#include "journal.h"
#include "system.h"

namespace shipping {
namespace {

constexpr char kStateHead[] = "quenta-shipped 1";
constexpr size_t kChunk = 1 << 20;     // read per look at a file; a record is far smaller
// Also bounds how many records go out twice when the connection breaks before their answers are
// read.
constexpr size_t kMostPerBatch = 500;  // records sent before the first answer is awaited

// Made for each line of the progress file, so a damaged line costs one file its progress and not
// all of them.
uint32_t Check(const std::string& text) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (unsigned char c : text) h = (h ^ c) * 16777619u;
  return h;
}

std::string Plural(uint64_t n, const char* one) {
  return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

}  // namespace

std::string ShipState::ToText() const {
  std::string out = std::string(kStateHead) + "\n";
  for (const auto& [name, bytes] : shipped) {
    const std::string line = name + " " + std::to_string(bytes);
    char check[16];
    std::snprintf(check, sizeof check, " %08x", Check(line));
    out += line + check + "\n";
  }
  return out;
}

// A line that fails a test is left out and its file counts from 0, so damage leads to records sent
// twice, not to records missed. The same holds for a number edited without its check. A wrong
// first line leaves the whole state empty.
ShipState ShipState::FromText(const std::string& text) {
  ShipState s;
  size_t at = text.find('\n');
  if (at == std::string::npos || text.compare(0, at, kStateHead) != 0) return s;
  while (++at < text.size()) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) break;  // cut off: that file starts over
    const std::string line = text.substr(at, end - at);
    at = end;
    const size_t checkAt = line.rfind(' ');
    // Nine characters are the space and the eight hex digits of the check.
    if (checkAt == std::string::npos || line.size() - checkAt != 9) continue;
    char check[16];
    std::snprintf(check, sizeof check, "%08x", Check(line.substr(0, checkAt)));
    if (line.compare(checkAt + 1, 8, check) != 0) continue;
    // Searched from the right, so a file name may hold spaces: "day 1.jsonl 120" before the check
    // gives the name "day 1.jsonl" and the number 120.
    const size_t sp = line.rfind(' ', checkAt - 1);
    if (sp == std::string::npos || sp == 0) continue;
    const std::string number = line.substr(sp + 1, checkAt - sp - 1);
    // Eighteen digits fit in 64 bits, so std::stoull cannot throw for overflow.
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos || number.size() > 18) continue;
    s.shipped[line.substr(0, sp)] = std::stoull(number);
  }
  return s;
}

// Counts finished lines without parsing them, so lines that ShipWaiting would pass over as no
// record are in the figure. A folder that cannot be listed gives 0.
uint64_t Shipper::Waiting(const std::string& folder, const ShipState& state) {
  std::vector<std::string> names;
  if (platform::ListFiles(folder, ".jsonl", names) != 0) return 0;
  uint64_t waiting = 0;
  std::string chunk;
  for (const std::string& name : names) {
    const auto it = state.shipped.find(name);
    uint64_t at = it == state.shipped.end() ? 0 : it->second;
    uint64_t size = 0;
    if (platform::FileSize(folder + "/" + name, size) != 0) continue;
    if (size < at) at = 0;
    bool lineOpen = false;  // bytes of a line seen, its end not yet
    for (; at < size; at += chunk.size()) {
      if (platform::ReadFileAt(folder + "/" + name, at, kChunk, chunk) != 0 || chunk.empty()) break;
      for (char c : chunk) {
        if (c == '\n') {
          // A line split between two chunks counts once, at its end, because lineOpen outlives the
          // chunk; a blank line does not count.
          waiting += lineOpen ? 1 : 0;
          lineOpen = false;
        } else if (c != '\r') {
          lineOpen = true;
        }
      }
    }
  }
  return waiting;
}

// Stop comes first so that no thread runs while the members are set, and the thread starts last
// for the same reason. The thread calls say itself, so say must not call Stop, which would then
// join its own thread.
void Shipper::Start(const Settings& settings, Say say) {
  Stop();
  m_settings = settings;
  m_say = std::move(say);
  m_statePath = settings.folder + "/" + kStateFileName;
  const std::string text = ReadState();
  m_state = ShipState::FromText(text);
  m_savedText = text;
  m_handText.reset();
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_stop = false;
    // Makes the first Pause return at once, whether it follows a failure or an idle look.
    m_woken = true;
    m_sent = 0;
  }
  m_cancel = false;
  m_client.SetCancel(&m_cancel);
  m_thread = std::thread([this] { Run(); });
}

// Both flags are needed: m_stop ends a Pause, m_cancel ends the client's waits and the loop over
// batches. m_stop is set under the lock, or Pause could test it just before, miss the notify and
// sleep its full time.
void Shipper::Stop() {
  if (!m_thread.joinable()) return;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_stop = true;
  }
  m_cancel = true;
  m_wake.notify_all();
  m_thread.join();
}

void Shipper::Wake() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_woken = true;
  }
  m_wake.notify_all();
}

uint64_t Shipper::Sent() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_sent;
}

// True means stop. A Wake from before the wait is kept in m_woken and ends it at once; the flag is
// then used up, so several wakes during one pass give one more look.
bool Shipper::Pause(uint32_t ms) {
  std::unique_lock<std::mutex> lock(m_lock);
  m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop || m_woken; });
  m_woken = false;
  return m_stop;
}

std::string Shipper::ReadState() const {
  // The whole file, however many day files it names: a part of it would read
  // as a change by hand and send the rest again.
  std::string text;
  uint64_t size = 0;
  if (platform::FileSize(m_statePath, size) != 0 ||
      platform::ReadFileAt(m_statePath, 0, static_cast<size_t>(size), text) != 0)
    text.clear();
  return text;
}

bool Shipper::TakeStateChangedByHand() {
  const std::string text = ReadState();
  if (text == m_savedText) {
    m_handText.reset();
    return false;
  }
  // Taken only once two looks read the same: an editor (or a shell's `>`)
  // empties the file before it writes it, and the empty file between would
  // send every record again.
  if (m_handText != text) {
    m_handText = text;
    return false;
  }
  m_handText.reset();
  const ShipState before = m_state;
  m_state = ShipState::FromText(text);
  m_savedText = text;
  // Only what it now counts as not shipped goes again.
  uint64_t again = 0;
  std::string chunk;
  // Counts line ends from the new position up to the old one, or from 0 for a file no longer
  // named: with 300 before and 100 now, bytes 100 to 299 are read.
  for (const auto& [name, bytes] : before.shipped) {
    const auto now = m_state.shipped.find(name);
    for (uint64_t at = now == m_state.shipped.end() ? 0 : now->second; at < bytes; at += chunk.size()) {
      if (platform::ReadFileAt(m_settings.folder + "/" + name, at, std::min<uint64_t>(kChunk, bytes - at), chunk) != 0 ||
          chunk.empty())
        break;
      again += static_cast<uint64_t>(std::count(chunk.begin(), chunk.end(), '\n'));
    }
  }
  m_say(std::string(kStateFileName) + " was " + (text.empty() ? "removed" : "changed") +
        " by hand: the records it no longer counts as shipped are sent again (" + Plural(again, "record") +
        "; the collector keeps each once)");
  return true;
}

bool Shipper::SaveState() {
  const std::string text = m_state.ToText();
  const uint32_t error = platform::ReplaceFileWhole(m_statePath, text);
  // Follows a successful write only. TakeStateChangedByHand compares the file with this text, so
  // after a failed write the old file would look like a change by hand.
  if (error == 0) m_savedText = text;
  if (error != 0 && !m_stateFailing)
    m_say("how far records were shipped cannot be saved in " + m_statePath + " (" + platform::ErrorText(error) +
          "): after a restart they are sent again, and the collector drops what it has");
  // Keeps a run of failed saves to one message; a save that works allows the next.
  m_stateFailing = error != 0;
  return error == 0;
}

// The result is also empty when cancelled, so the caller has to look at m_cancel itself. sentSome
// can be true beside an error, as a batch may be confirmed in part.
std::string Shipper::ShipWaiting(bool& sentSome) {
  sentSome = false;
  TakeStateChangedByHand();
  std::vector<std::string> names;
  if (const uint32_t error = platform::ListFiles(m_settings.folder, ".jsonl", names))
    return "the records folder cannot be read (" + platform::ErrorText(error) + ")";
  // Files gone (archived by the line) leave the progress file.
  for (auto it = m_state.shipped.begin(); it != m_state.shipped.end();)
    it = std::binary_search(names.begin(), names.end(), it->first) ? std::next(it) : m_state.shipped.erase(it);
  std::string chunk;
  std::vector<std::string> messages;
  std::vector<uint64_t> endOf;  // where the file's shipped part ends once message i is held
  records::JobRecord record;
  for (const std::string& name : names) {
    const std::string path = m_settings.folder + "/" + name;
    for (;;) {
      if (m_cancel) return {};
      // A reference into m_state, so setting it moves the progress that SaveState writes. A file
      // not yet named gets an entry at 0.
      uint64_t& at = m_state.shipped[name];
      uint64_t size = 0;
      if (platform::FileSize(path, size) != 0) break;
      if (size < at) {
        m_say("the records file " + name + " is shorter than what was shipped of it: it is sent again from its "
              "start, and the collector drops what it has");
        at = 0;
      }
      // Shipped up to a line's end, or the progress is not this file's.
      if (at > 0 && at <= size) {
        std::string before;
        if (platform::ReadFileAt(path, at - 1, 1, before) == 0 && before != "\n") {
          m_say("what was shipped of the records file " + name + " does not end at a line's end: it is sent "
                "again from its start, and the collector drops what it has");
          at = 0;
        }
      }
      if (size == at) break;
      if (platform::ReadFileAt(path, at, kChunk, chunk) != 0 || chunk.empty()) break;
      messages.clear();
      endOf.clear();
      uint64_t done = at;  // past whole lines looked at, sent or not
      uint64_t skippedEnd = at;  // past lines skipped before the first message
      size_t lineAt = 0;
      unsigned notRecords = 0;
      while (messages.size() < kMostPerBatch) {
        // A line cut by the end of the chunk ends the batch; once the progress is past the lines
        // before it, the next read has it from its start.
        const size_t nl = chunk.find('\n', lineAt);
        if (nl == std::string::npos) break;
        std::string_view line(chunk.data() + lineAt, nl - lineAt);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        done = at + nl + 1;
        lineAt = nl + 1;
        if (line.empty()) {
          // A line passed over is added to the message before it, whose confirmation then moves
          // the progress past both. With a record ending at 100, a blank line at 101 and a record
          // at 201, endOf is 101 and 201, and one confirmed message leaves the progress at 101.
          if (messages.empty()) skippedEnd = done;
          else endOf.back() = done;
          continue;
        }
        // Only whole records go: a line cut by a power failure stays here.
        if (!m_parser.Parse(std::string(line), record)) {
          ++notRecords;
          if (messages.empty()) skippedEnd = done;
          else endOf.back() = done;
          continue;
        }
        const std::string& station = record.station.empty() ? m_settings.station : record.station;
        messages.push_back(SyslogMessage(line, station, record.endedMs, record.utcOffsetMinutes));
        endOf.push_back(done);
      }
      if (notRecords)
        m_say(Plural(notRecords, "line") + " of " + name + " " + (notRecords == 1 ? "is" : "are") +
              " not a whole record (cut off when the station stopped): not shipped");
      if (messages.empty()) {
        if (done == at) {
          // No line end in a whole chunk: not a record; past it. A line being
          // written waits for its end.
          if (chunk.size() < kChunk) break;
          done = at + chunk.size();
        }
        at = done;
        SaveState();
        continue;
      }
      size_t held = 0;
      // held may be above 0 even with an error, so the progress is moved before why is looked at.
      const std::string why = m_client.Send(messages, held, m_settings.timeoutMs);
      if (held > 0) {
        at = endOf[held - 1];
        sentSome = true;
        // Sent reads the count under this lock from other threads. The guard ends with the block,
        // before SaveState, which may call m_say.
        std::lock_guard<std::mutex> guard(m_lock);
        m_sent += held;
      } else {
        // Nothing was confirmed, but lines passed over before the first message are done with;
        // left in, they would be reported again at each retry.
        at = skippedEnd;
      }
      // Also done after a failure, so a restart does not repeat what this batch got confirmed.
      SaveState();
      if (!why.empty()) return why;
    }
  }
  return {};
}

void Shipper::Run() {
  const std::string to = m_settings.to.Text();
  bool down = false;
  uint32_t retryMs = m_settings.firstRetryMs;
  while (!m_cancel) {
    std::string why;
    // A session the collector ended during a pause may still count as open here. The client's Send
    // notices before it sends, and a later round opens a new one.
    if (!m_client.IsOpen()) why = m_client.Open(m_settings.to, m_settings.timeoutMs);
    bool sentSome = false;
    // The count runs from Start, so the difference later is what this pass alone sent.
    const uint64_t sentBefore = Sent();
    if (why.empty()) why = ShipWaiting(sentSome);
    // Said once what waited was taken, not when a collector only answers.
    if (why.empty() && down) {
      const uint64_t sent = Sent() - sentBefore;
      m_say("records reach the collector " + to + " again" +
            (sent ? "; the " + Plural(sent, "record") + " that waited " + (sent == 1 ? "was" : "were") + " sent" : ""));
      down = false;
    }
    if (m_cancel) break;
    if (!why.empty()) {
      // down keeps an outage to one message, and Waiting to one read through the files.
      if (!down)
        m_say("records cannot reach the collector " + to + " (" + why + "); " +
              Plural(Waiting(m_settings.folder, m_state), "record") +
              " wait on this station and are sent when it answers; flashing goes on");
      down = true;
      if (Pause(retryMs)) break;
      // The wait doubles up to the limit: from 1000 with a limit of 60000 it goes 2000, 4000 and
      // on to 32000, then 60000.
      retryMs = std::min(retryMs * 2, m_settings.mostRetryMs);
      continue;
    }
    retryMs = m_settings.firstRetryMs;
    if (sentSome) continue;  // more may have come meanwhile
    if (Pause(m_settings.idleLookMs)) break;
  }
  // Stop is held in its join until this returns, so the limit here adds to the time a station
  // takes to close.
  m_client.Close(500);
}

}  // namespace shipping

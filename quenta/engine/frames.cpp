/*
 * Builds the three framed update messages and runs them, along with unframed commands, as single
 * request-and-reply exchanges over a serial channel. UpdateStart, UpdateData and UpdateHash build
 * a frame in a local zeroed buffer and hand it to Exchange, which reads the reply and returns the
 * verdict of JudgeFrameReply. TextCommand and KeyHashExchange fill the caller's reply buffer
 * instead and leave the verdict to ReplyIsOkay and KeyHashStatusOk. Nothing is remembered between
 * calls, so the caller supplies the sequence number and the order of messages.
 */
#include "frames.h"

#include <cstring>

#include "easyserialport.h"

namespace frames {
namespace {

constexpr uint8_t kFrameClass = 0x2F;
constexpr uint8_t kOpStart = 0x00, kOpData = 0x01, kOpHash = 0x02;
constexpr uint8_t kEndMarker = 0x03;

// Offsets 0..10; the length field is filled in last.
size_t WriteHead(uint8_t* buf, int sequence, uint8_t op) {
  // Offsets 2 and 3 hold zeros until Finish writes the length there. Only the low byte of the
  // sequence is sent, so 257 goes out as 0x01, and JudgeFrameReply compares the same byte.
  const uint8_t head[11] = {'Q', 'R', 0x00, 0x00, kFrameClass, static_cast<uint8_t>(sequence & 0xFF),
                            0xFA, 0x01, 0x01, 0x01, op};
  std::memcpy(buf, head, sizeof head);
  return sizeof head;
}

void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// n: offset of the end marker. The start frame's check covers the marker;
// the other two leave out the last payload byte (m = n), as terminals expect.
size_t Finish(uint8_t* buf, size_t n, bool startFrame) {
  // The length counts the bytes from offset 4 up to, but not including, the end marker. A start
  // frame has n = 17, so the field holds 13 and the whole frame is 19 bytes.
  const size_t length = n - 4;
  buf[2] = static_cast<uint8_t>(length >> 8);
  buf[3] = static_cast<uint8_t>(length);
  buf[n] = kEndMarker;
  // The length field must already be in place, since the XOR starts at offset 2. For a start frame
  // with n = 17 it runs through offset 16; for the others it stops at n - 2.
  buf[n + 1] = FrameCheckByte(buf, startFrame ? n + 1 : n);
  return n + 2;
}

// The least of each reply the station judges: a frame reply's head up to
// its result, the key-hash answer up to its status word, "OKAY" (an answer
// that cannot become "OKAY" is whole as it is).
bool FrameReplyWhole(const uint8_t*, uint32_t count) { return count >= 10; }
bool KeyHashReplyWhole(const uint8_t*, uint32_t count) { return count >= 34; }
bool TextReplyWhole(const uint8_t* bytes, uint32_t count) {
  return count >= 4 || std::memcmp(bytes, "OKAY", count) != 0;
}

int Exchange(CEasySerialPort& channel, const uint8_t* frame, size_t length, int sequence, Exchanged* seen) {
  Exchanged local;
  Exchanged& e = seen ? *seen : local;
  e = Exchanged{};
  // Old input goes before the request is written; otherwise a late answer to an earlier frame
  // could be read as this one's.
  channel.DiscardInput();
  e.written = channel.Write(frame, static_cast<int>(length));
  e.got = channel.Read(e.reply, sizeof e.reply, kFrameTimeoutMs, FrameReplyWhole);
  // The verdict rests on the reply alone. After silence the buffer is still zero, so bytes 6 and 7
  // fail and the result is -2 or -3, never 0.
  return JudgeFrameReply(e.reply, sequence);
}

void Keep(Exchanged* seen, bool written, int32_t got, const uint8_t* reply) {
  if (!seen) return;
  seen->written = written;
  seen->got = got;
  std::memcpy(seen->reply, reply, kReplyBufferSize);
}

}  // namespace

uint8_t FrameCheckByte(const uint8_t* frame, size_t m) {
  uint8_t x = 0;
  for (size_t i = 2; i + 1 < m; ++i) x ^= frame[i];
  return x;
}

size_t BuildStartFrame(uint8_t* buf, int sequence, int32_t bodyLength) {
  size_t n = WriteHead(buf, sequence, kOpStart);
  buf[n++] = 0x02;
  buf[n++] = 0x04;
  PutBe32(buf + n, static_cast<uint32_t>(bodyLength));
  n += 4;
  return Finish(buf, n, true);
}

size_t BuildDataFrame(uint8_t* buf, int sequence, uint32_t offset, const uint8_t* data, int length) {
  // With the longest length form, data begins at offset 21; 2281 bytes end at 2302, and the marker
  // and check byte fill the 2304-byte buffer exactly.
  if (length < 0 || length > kMaxDataLength || (!data && length > 0)) return 0;
  size_t n = WriteHead(buf, sequence, kOpData);
  buf[n++] = 0x02;
  buf[n++] = 0x04;
  PutBe32(buf + n, offset);
  n += 4;
  buf[n++] = 0x03;
  // The block length takes one byte up to 127 and otherwise a prefix giving the number of length
  // bytes: 200 becomes 81 C8, 300 becomes 82 01 2C.
  if (length <= 127) {
    buf[n++] = static_cast<uint8_t>(length);
  } else if (length <= 255) {
    buf[n++] = 0x81;
    buf[n++] = static_cast<uint8_t>(length);
  } else {
    buf[n++] = 0x82;
    buf[n++] = static_cast<uint8_t>(length >> 8);
    buf[n++] = static_cast<uint8_t>(length);
  }
  if (length > 0) std::memcpy(buf + n, data, static_cast<size_t>(length));
  n += static_cast<size_t>(length);
  return Finish(buf, n, false);
}

size_t BuildHashFrame(uint8_t* buf, int sequence, const uint8_t* digest, int length) {
  // The digest length is a single byte here, with no longer form, hence the limit of 255.
  if (length < 0 || length > 255 || (!digest && length > 0)) return 0;
  size_t n = WriteHead(buf, sequence, kOpHash);
  buf[n++] = 0x02;
  buf[n++] = static_cast<uint8_t>(length);
  if (length > 0) std::memcpy(buf + n, digest, static_cast<size_t>(length));
  n += static_cast<size_t>(length);
  return Finish(buf, n, false);
}

int JudgeFrameReply(const uint8_t* reply, int sequence) {
  int result = 0;
  if (reply[8] != '0' || reply[9] != '0') result = -1;
  if (reply[6] != 0xFA || reply[7] != 0x01) result = -2;
  if (reply[5] != static_cast<uint8_t>(sequence & 0xFF)) result = -3;
  return result;
}

int UpdateStart(CEasySerialPort& channel, int sequence, int32_t bodyLength, Exchanged* seen) {
  uint8_t sendData[kBuildBufferSize] = {};
  size_t n = BuildStartFrame(sendData, sequence, bodyLength);
  return Exchange(channel, sendData, n, sequence, seen);
}

int UpdateData(CEasySerialPort& channel, int sequence, uint32_t offset, const uint8_t* data, int length,
               Exchanged* seen) {
  uint8_t sendData[kBuildBufferSize] = {};
  size_t n = BuildDataFrame(sendData, sequence, offset, data, length);
  if (n == 0) {  // never sent: a block that cannot be framed
    if (seen) *seen = Exchanged{};
    return -1;
  }
  return Exchange(channel, sendData, n, sequence, seen);
}

int UpdateHash(CEasySerialPort& channel, int sequence, const uint8_t* digest, int length, Exchanged* seen) {
  uint8_t sendData[kBuildBufferSize] = {};
  size_t n = BuildHashFrame(sendData, sequence, digest, length);
  if (n == 0) {
    if (seen) *seen = Exchanged{};
    return -1;
  }
  return Exchange(channel, sendData, n, sequence, seen);
}

void TextCommand(CEasySerialPort& channel, const char* text, uint8_t* reply, uint32_t timeoutMs, Exchanged* seen) {
  char cmdTmp[64] = {};
  std::memset(reply, 0, kReplyBufferSize + 1);
  std::strncpy(cmdTmp, text, sizeof cmdTmp - 1);
  channel.DiscardInput();
  const bool written = channel.Write(cmdTmp, -1);
  const int32_t got = channel.Read(reply, kReplyBufferSize, timeoutMs, TextReplyWhole);
  Keep(seen, written, got, reply);
}

void KeyHashExchange(CEasySerialPort& channel, uint8_t* reply, Exchanged* seen) {
  uint8_t cmdTmp[64] = {};
  std::memset(reply, 0, kReplyBufferSize + 1);
  std::memcpy(cmdTmp, kKeyHashQuery, sizeof kKeyHashQuery);
  channel.DiscardInput();
  const bool written = channel.Write(cmdTmp, sizeof kKeyHashQuery);
  const int32_t got = channel.Read(reply, kReplyBufferSize, kKeyHashTimeoutMs, KeyHashReplyWhole);
  Keep(seen, written, got, reply);
}

bool ReplyIsOkay(const uint8_t* reply) { return std::memcmp(reply, "OKAY", 4) == 0; }

// A reply of 32 bytes or fewer leaves zeros here and fails, because KeyHashExchange cleared the
// buffer first.
bool KeyHashStatusOk(const uint8_t* reply) { return ((reply[32] << 8) | reply[33]) == 0x9000; }

}  // namespace frames

// Every byte the station exchanges with a terminal: the two text commands,
// the key-hash query and the three framed messages (start, data block,
// digest). Builders return bytes and know no port; the exchanges run one
// request and one reply over a job's channel.
#pragma once

#include <cstddef>
#include <cstdint>

class CEasySerialPort;

namespace frames {

inline constexpr size_t kBuildBufferSize = 2304;
inline constexpr size_t kReplyBufferSize = 64;
inline constexpr int kMaxDataLength = 2281;  // the largest block that fits the build buffer
inline constexpr uint32_t kFrameTimeoutMs = 5000;
inline constexpr uint32_t kGotoCcidTimeoutMs = 5000;
inline constexpr uint32_t kKeyHashTimeoutMs = 5000;
inline constexpr uint32_t kRevertAppTimeoutMs = 30000;

inline constexpr char kGotoCcid[] = "GOTO CCID";
inline constexpr char kRevertApp[] = "REVERT APP";
inline constexpr uint8_t kKeyHashQuery[5] = {0xFC, 0x15, 0x00, 0x00, 0x00};

// What one exchange met, kept for the cause of a failed step.
struct Exchanged {
  bool written = false;  // every byte of the request went out
  int32_t got = 0;       // reply bytes; 0: none within the time-out; -2: the port failed
  uint8_t reply[kReplyBufferSize] = {};
};

// XOR of offsets 2 .. m-2 of a frame's first m bytes.
uint8_t FrameCheckByte(const uint8_t* frame, size_t m);

// Each writes a whole frame into `buf` (at least kBuildBufferSize bytes,
// zeroed by the caller) and returns its length; 0 when the arguments cannot
// form a frame.
size_t BuildStartFrame(uint8_t* buf, int sequence, int32_t bodyLength);
size_t BuildDataFrame(uint8_t* buf, int sequence, uint32_t offset, const uint8_t* data, int length);
size_t BuildHashFrame(uint8_t* buf, int sequence, const uint8_t* digest, int length);

// 0 passes; -1 result not "00", -2 bytes 6-7 not FA 01, -3 wrong sequence.
// All three tests run; the last failing one decides.
int JudgeFrameReply(const uint8_t* reply, int sequence);

// `seen`, when given, receives what the exchange met.
int UpdateStart(CEasySerialPort& channel, int sequence, int32_t bodyLength, Exchanged* seen = nullptr);
int UpdateData(CEasySerialPort& channel, int sequence, uint32_t offset, const uint8_t* data, int length,
               Exchanged* seen = nullptr);
int UpdateHash(CEasySerialPort& channel, int sequence, const uint8_t* digest, int length, Exchanged* seen = nullptr);

// One request and one reply: zero both buffers, discard pending input, write,
// read once at most 64 bytes. `reply` holds 65 bytes and stays terminated.
void TextCommand(CEasySerialPort& channel, const char* text, uint8_t* reply, uint32_t timeoutMs,
                 Exchanged* seen = nullptr);
void KeyHashExchange(CEasySerialPort& channel, uint8_t* reply, Exchanged* seen = nullptr);

bool ReplyIsOkay(const uint8_t* reply);        // begins with "OKAY"
bool KeyHashStatusOk(const uint8_t* reply);    // bytes 32-33 are 0x90 0x00

}  // namespace frames

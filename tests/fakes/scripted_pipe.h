#pragma once
// A printer whose answers are a fixed byte stream, for the cases a real printer cannot be made
// to produce on demand (fuzzing arbitrary answers, system errors such as a CRC failure).

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "usblink/transport.h"

namespace kovo::test {

struct Script {
  std::vector<uint8_t> answer;  // bytes the printer sends, in order
  size_t pos = 0;
  uint32_t maxChunk = 0xFFFFFFFF;        // largest count one read completes with
  std::vector<uint8_t> written;          // what the host sent
  IoStatus writeResult = IoStatus::kOk;  // how writes end once waited for
  IoStatus readResult = IoStatus::kOk;   // how reads with no data left end
  bool startRefused = false;             // writes are refused at the start
  uint32_t writeChunk = 0xFFFFFFFF;      // bytes one write attempt moves
  uint32_t writeBudget = 0xFFFFFFFF;     // bytes the device takes in all; then attempts move 0
  bool readStartRefused = false;         // reads are refused at the start, then complete
  bool readEndsEmpty = false;            // a read with no data left completes with 0 bytes
};

class ScriptedPipe final : public Pipe {
 public:
  explicit ScriptedPipe(std::shared_ptr<Script> s) : m_s(std::move(s)) {}
  IoStatus StartWrite(const uint8_t* data, uint32_t len, uint32_t* done) override {
    *done = 0;
    m_refused = m_s->startRefused;
    if (m_refused) return IoStatus::kFailed;
    m_w = std::min({len, m_s->writeChunk, m_s->writeBudget});
    m_s->writeBudget -= m_w;
    m_s->written.insert(m_s->written.end(), data, data + m_w);
    if (m_s->writeResult == IoStatus::kOk && m_w == len) {
      *done = len;
      return IoStatus::kOk;
    }
    return IoStatus::kPending;
  }
  IoStatus StartRead(uint8_t* buf, uint32_t len, uint32_t* done) override {
    *done = 0;
    if (m_s->readStartRefused) {
      m_rbuf = buf;
      m_rlen = len;
      return IoStatus::kFailed;
    }
    size_t left = m_s->answer.size() - m_s->pos;
    if (left == 0) return IoStatus::kPending;
    uint32_t n = static_cast<uint32_t>(std::min<size_t>({left, len, m_s->maxChunk}));
    std::memcpy(buf, m_s->answer.data() + m_s->pos, n);
    m_s->pos += n;
    *done = n;
    return IoStatus::kOk;
  }
  uint32_t Wait(IoDir, uint32_t) override { return 258; }
  IoStatus Result(IoDir dir, uint32_t* done) override {
    *done = 0;
    if (dir == IoDir::kWrite) {
      if (m_refused) return IoStatus::kFailed;
      if (m_s->writeResult != IoStatus::kOk) return m_s->writeResult;
      *done = m_w;
      return IoStatus::kOk;
    }
    if (m_rbuf) {  // a refused start whose transfer went on
      uint32_t n = static_cast<uint32_t>(std::min<size_t>(m_s->answer.size() - m_s->pos, m_rlen));
      std::memcpy(m_rbuf, m_s->answer.data() + m_s->pos, n);
      m_s->pos += n;
      m_rbuf = nullptr;
      *done = n;
      return IoStatus::kOk;
    }
    if (m_s->readEndsEmpty && m_s->readResult == IoStatus::kOk) return IoStatus::kOk;
    return m_s->readResult == IoStatus::kOk ? IoStatus::kIncomplete : m_s->readResult;
  }
  void Cancel() override { ++cancels; }
  IoStatus WriteBlocking(const uint8_t* d, uint32_t l, uint32_t* done) override {
    return StartWrite(d, l, done) == IoStatus::kOk ? IoStatus::kOk : IoStatus::kFailed;
  }
  IoStatus ReadBlocking(uint8_t* b, uint32_t l, uint32_t* done) override {
    return StartRead(b, l, done) == IoStatus::kOk ? IoStatus::kOk : IoStatus::kFailed;
  }
  int LastError() const override { return 0; }
  int Id() const override { return 7; }
  int cancels = 0;

 private:
  std::shared_ptr<Script> m_s;
  uint32_t m_w = 0;
  bool m_refused = false;
  uint8_t* m_rbuf = nullptr;
  uint32_t m_rlen = 0;
};

class ScriptedBackend final : public Backend {
 public:
  explicit ScriptedBackend(std::shared_ptr<Script> s) : m_s(std::move(s)) {}
  const char* Name() const override { return "scripted"; }
  std::vector<DeviceEntry> Enumerate() override { return {}; }
  std::unique_ptr<Pipe> Open(const std::string&, bool, int*) override {
    return std::make_unique<ScriptedPipe>(m_s);
  }
  std::unique_ptr<DeviceWatch> Watch(DeviceEvents) override { return nullptr; }

 private:
  std::shared_ptr<Script> m_s;
};

}  // namespace kovo::test

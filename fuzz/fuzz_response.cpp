// Arbitrary printer answers through the command layer: framed responses, record decoders, the
// alternative command set and the status judgements. Nothing may read or write outside a
// buffer, whatever the printer sends.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/clock.h"
#include "protocol/velcmd.h"
#include "tests/fakes/scripted_pipe.h"

using namespace kovo;

namespace {

// One link and one command object per program for the whole run: opening a link and
// allocating the command buffers per input would cost more than the decoding under test.
struct Rig {
  VirtualClock clock;
  std::shared_ptr<test::Script> script = std::make_shared<test::Script>();
  test::ScriptedBackend backend{script};
  CUsbLink link{&backend};
  CVelCmd updater{Program::kUpdater};
  CVelCmd monitor{Program::kMonitor};

  Rig() {
    // The I/O right goes to a private folder, never the machine-wide one.
    char tmpl[] = "/tmp/kovo-fuzz-response-XXXXXX";
    if (!mkdtemp(tmpl) || setenv("KOVO_LOCK_DIR", tmpl, 1) != 0) std::abort();
    SetClock(&clock);
    link.m_szSymbolicLink =
        "\\\\?\\usb#vid_2e7a&pid_4101#FUZZ#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
    link.SetTimeOut(1, 1);
    const uint32_t rc = link.OpenUsb();
    if (rc != kOpenOk) {
      std::fprintf(stderr, "fuzz_response: the scripted link did not open (%u)\n", rc);
      std::abort();
    }
    link.EnableMutex(false);
    updater.SetLink(&link);
    monitor.SetLink(&link);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static Rig rig;
  const uint8_t op = data[0];
  const uint8_t models[] = {1, 20, 39, 50, 71, 75, 41, 3};
  rig.link.m_dwModelSN = models[data[1] % sizeof(models)];
  test::Script& script = *rig.script;
  script.maxChunk = 1 + data[2] % 64;
  script.answer.assign(data + 3, data + size);
  script.pos = 0;
  script.written.clear();

  // Nothing an earlier input left may steer this one.
  CVelCmd* cmd = (op & 0x80) ? &rig.monitor : &rig.updater;
  cmd->m_bAlign64 = op & 0x40;
  cmd->m_bJustRelinkUsbOk = false;
  cmd->m_DeviceInfo = DeviceInfo{};
  cmd->m_dwSendRtrn = cmd->m_dwRecvRtrn = 0;
  cmd->m_wRspLen = 0;

  uint8_t record[kProductInfoSize];
  uint32_t err = 0, count = 0, len = 0;
  char text[64];
  switch (op % 12) {
    case 0:
      cmd->DoCommand0(RDS_RSS);
      break;
    case 1:
      cmd->DoCmdGetData(0x0100, record, sizeof(record));
      break;
    case 2:
      cmd->DoCmdGetData(ERDC_RS, record, kErdcRsSize);
      break;
    case 3:
      cmd->DoCmdGetData(0x040C, record, 1);
      break;
    case 4:
      cmd->DoCmdGetData(0x8001, record, 8);
      break;
    case 5:
      cmd->DoCommandSpc(0x0001, nullptr, 0);
      break;
    case 6:
      cmd->DoCommandSpc(0x4005, nullptr, 0);
      break;
    case 7:
      cmd->CheckDeviceStatus(&err,
                             {.quiet = true, .minor = true, .extended = true, .alert40A = true});
      break;
    case 8:
      cmd->QueryFwVersion(text, sizeof(text));
      break;
    case 9:
      cmd->QueryPrintedCount(&count);
      break;
    case 10:
      cmd->DoCmdGetData(0x1234, record, 16);
      break;
    case 11:
      cmd->WaitBusy(1, true, true);
      break;
  }
  const uint8_t* p = cmd->GetResponseData(&len);
  volatile uint8_t sink = 0;
  for (uint32_t i = 0; p && i < len; ++i) sink = sink ^ p[i];
  (void)sink;
  return 0;
}

// A stand-in for statusmon where a test must answer the error dialog: serves the monitor's
// channel for "/n QUEUE /p PORT", appends each request to $FAKE_MONITOR_LOG, answers an error
// event with the number in the file $FAKE_MONITOR_ANSWER (default 1) and ends after the OK
// command.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "statusmon/engine/channel.h"
#include "statusmon/engine/command_line.h"
#include "statusmon/engine/state_info.h"

using namespace kovo::smon;

namespace {

// Written only by AfterAnswer once the OK command is handled, and read by main's polling loop, so
// it is atomic.
std::atomic<bool> g_done{false};

class Fake : public ChannelHandler {
 public:
  // Logs every request as one line, then returns the answer sent back. An error-dialog event gets
  // the number read from the answer file, and any other request gets 0.
  int64_t Handle(const ChannelRequest& r) override {
    std::string line;
    // Only a copy-data request tagged as state info whose payload is exactly the state-info size
    // is decoded. Any other length falls to the raw "msg" line, so the copy into the fixed-size
    // array cannot overrun it.
    if (r.message == WM_COPYDATA && r.wparam == kCopyDataStateInfo &&
        r.payload.size() == kStateInfoSize) {
      StateInfoBytes b;
      std::copy(r.payload.begin(), r.payload.end(), b.begin());
      const StateInfo s = ParseStateInfo(b);
      line = "state printer=" + s.szPrinterName + " port=" + s.szPortName +
             " title=" + s.szInfoText + " copies=" + std::to_string(s.nTotalCopy) +
             " job=" + std::to_string(s.dwSplJobId) + " model=" + std::to_string(s.dwDevModelSN) +
             " mode=" + std::to_string(s.byErrorMode) + " link=" + s.szSymbolicLink;
    } else {
      line = "msg " + std::to_string(r.message) + " " + std::to_string(r.wparam) + " " +
             std::to_string(r.lparam);
    }
    Log(line);
    if (r.message == WM_KOVO_PRINTER && r.wparam == MSG_SHOW_ERROR_DLG) {
      // The answer stays 1 when the variable is unset, the file cannot be opened, or its first
      // token is not a number. For example, a file holding "2" makes the answer 2.
      int64_t answer = 1;
      if (const char* path = getenv("FAKE_MONITOR_ANSWER")) {
        if (FILE* f = fopen(path, "r")) {
          long long v = 1;
          if (fscanf(f, "%lld", &v) == 1) answer = v;
          fclose(f);
        }
      }
      return answer;
    }
    return 0;
  }
  void AfterAnswer(const ChannelRequest& r, int64_t) override {
    // The main loop is released only after the OK command has been answered, so its reply goes out
    // before the server is stopped.
    if (IsOkCommand(r)) g_done = true;
  }

 private:
  // The log is opened in append mode and closed for each line, so a test can read what was written
  // so far while the monitor is still running.
  static void Log(const std::string& line) {
    if (const char* path = getenv("FAKE_MONITOR_LOG")) {
      if (FILE* f = fopen(path, "a")) {
        fprintf(f, "%s\n", line.c_str());
        fclose(f);
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string queue, port;
  // Arguments are read in pairs. A flag left last with no value is ignored, and a later repeat of
  // /n or /p overrides the earlier one.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "/n") queue = argv[i + 1];
    if (std::string(argv[i]) == "/p") port = argv[i + 1];
  }
  Fake fake;
  ChannelServer server;
  std::string err;
  if (!server.Start(MonitorTitle(queue, port), &fake, &err)) {
    fprintf(stderr, "fake monitor: %s\n", err.c_str());
    return 1;
  }
  while (!g_done) usleep(20000);
  server.Stop();
  return 0;
}

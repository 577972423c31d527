// A filter of the maker's kind that talks to the backend through CUPS's side channel, as such
// filters do: it asks for the device ID and the backend's bidirectional support; for a job whose
// title holds "wait-error", waits (up to a minute) until the printer's state shows an error;
// asks whether the backend is connected; passes its input on, asks the backend to drain its
// output, and asks the state once more. Each answer is appended to $SC_FILTER_LOG as
// "name=status value".

#include <cups/sidechannel.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

void Log(const std::string& line) {
  if (const char* path = getenv("SC_FILTER_LOG")) {
    if (FILE* f = fopen(path, "a")) {
      fprintf(f, "%s\n", line.c_str());
      fclose(f);
    }
  }
}

std::string Ask(cups_sc_command_t command, const char* name, double timeout = 10.0) {
  char data[2048];
  int length = sizeof data;
  const cups_sc_status_t status = cupsSideChannelDoRequest(command, data, &length, timeout);
  std::string value;
  if (command == CUPS_SC_CMD_GET_DEVICE_ID) {
    value.assign(data, static_cast<size_t>(length > 0 ? length : 0));
  } else if (length > 0) {
    value = std::to_string(static_cast<unsigned char>(data[0]));
  }
  Log(std::string(name) + "=" + std::to_string(status) + " " + value);
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  Ask(CUPS_SC_CMD_GET_DEVICE_ID, "id");
  Ask(CUPS_SC_CMD_GET_BIDI, "bidi");
  if (argc > 3 && std::string(argv[3]).find("wait-error") != std::string::npos) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      char data[8];
      int length = sizeof data;
      if (cupsSideChannelDoRequest(CUPS_SC_CMD_GET_STATE, data, &length, 10.0) ==
              CUPS_SC_STATUS_OK &&
          length > 0 && (data[0] & CUPS_SC_STATE_ERROR)) {
        Log("error-state=" + std::to_string(static_cast<unsigned char>(data[0])));
        break;
      }
      if (std::chrono::steady_clock::now() > until) {
        Log("error-state=none");
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  Ask(CUPS_SC_CMD_GET_CONNECTED, "connected");
  const int in = argc >= 7 ? open(argv[6], O_RDONLY) : 0;
  char buf[4096];
  for (ssize_t n; (n = read(in, buf, sizeof buf)) > 0;) {
    if (write(1, buf, static_cast<size_t>(n)) != n) return 1;
  }
  Ask(CUPS_SC_CMD_DRAIN_OUTPUT, "drain", 60.0);
  Ask(CUPS_SC_CMD_GET_STATE, "state");
  return 0;
}

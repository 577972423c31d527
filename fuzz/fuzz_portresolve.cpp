// The monitor's port and device-path readers on arbitrary spooler URIs and device paths: a
// network port yields a host of letters, digits, dots and hyphens and a port in range, whatever
// the URI holds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "statusmon/engine/port_resolve.h"
#include "tests/fakes/scripted_pipe.h"

using namespace kovo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  std::string address = "unset";
  int port = -1;
  if (CheckIfTcpipPort(text, &address, &port)) {
    if (address.empty() || address[0] == '-' ||
        address.find_first_not_of("0123456789.-abcdefghijklmnopqrstuvwxyz"
                                  "ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos)
      std::abort();
    if (port != -1 && (port < 1 || port > 65535)) std::abort();
  } else if (address != "unset" || port != -1) {
    std::abort();  // a refused port changes nothing
  }

  const std::string serial = UsbUriSerial(text);
  if (serial.size() > text.size()) std::abort();

  // A link that never opens: only its fields are set from the path.
  static auto script = std::make_shared<test::Script>();
  static test::ScriptedBackend backend(script);
  static CUsbLink link(&backend);
  InitMonitorLink(link, text);
  if (link.m_szSymbolicLink.size() != text.size() || link.m_szVIDPID.size() > 17) std::abort();
  return 0;
}

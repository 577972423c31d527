// The monitor's channel on arbitrary bytes from a peer: requests are decoded one after the other
// as a connection would deliver them, each decoded request encodes back to exactly the bytes it
// came from, and the accepted ones drive the status window's logic as the server hands them on.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "statusmon/engine/channel.h"
#include "statusmon/engine/state_info.h"
#include "statusmon/engine/status_model.h"

using namespace kovo::smon;

namespace {

// A window that shows nothing but insists on clean text.
class CheckingView : public StatusView {
 public:
  void SetControlText(int, const std::string& text) override {
    if (SanitizeUtf8(text) != text) std::abort();
  }
  void ShowControl(int) override {}
  void SetProgressRange(int, int) override {}
  void SetProgressPos(int) override {}
  void ShowWindow(bool) override {}
  void TranslateItems(const kovo::CMultiLang&) override {}
  void BringToFront() override {}
  void EndDialog(int) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CheckingView view;
  static NoDeviceDialogs dialogs;
  CPrintStateModel model(view, dialogs, "Printer", "usb://fuzz", "");

  std::span<const uint8_t> bytes(data, size);
  ChannelRequest request;
  for (int n = 0; n < 256; ++n) {
    size_t used = 0;
    const DecodeStatus st = DecodeRequest(bytes, &request, &used);
    if (st != DecodeStatus::kComplete) {
      if (used != 0) std::abort();
      break;
    }
    if (used < kRequestHeaderSize || used > bytes.size() ||
        request.payload.size() != used - kRequestHeaderSize)
      std::abort();
    const std::vector<uint8_t> again = EncodeRequest(request);
    if (again.size() != used || std::memcmp(again.data(), bytes.data(), used) != 0) std::abort();
    bytes = bytes.subspan(used);

    if (request.message == WM_COPYDATA) {
      const bool taken = model.OnCopyData(request.wparam, request.payload);
      if (taken != (request.wparam == kCopyDataStateInfo)) std::abort();
    } else if (request.message == WM_KOVO_PRINTER) {
      model.OnPrinterMessage(request.wparam, request.lparam);
    } else if (IsOkCommand(request)) {
      model.OnOk();
    }
    model.OnTimer();
  }
  return 0;
}

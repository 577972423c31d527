#pragma once
// What renova says on standard error: a progress line while it works (only on a terminal) and
// one closing sentence in the user's language (on a terminal always, otherwise only for a
// failure).

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "localisation/multilang.h"
#include "renova/engine/command_line.h"
#include "renova/engine/renova_view.h"

namespace kovo {

// The built-in texts in the user's language, English where a text is not translated.
class CliTexts {
 public:
  CliTexts();
  // The text of `key` with "%1" and "%2" replaced.
  std::string Get(const char* key, const std::string& a = "", const std::string& b = "") const;

 private:
  CMultiLang m_user, m_eng;
  bool m_userOk = false;
};

// The closing sentence for a windowless run.
std::string OutcomeSentence(const CliTexts& texts, const RenovaReport& report);

class TerminalProgress : public RenovaView {
 public:
  // fd: where to draw (standard error); draws nothing unless `tty`.
  TerminalProgress(int fd, bool tty, const CliTexts& texts) : m_fd(fd), m_tty(tty), m_t(texts) {}
  void OnWritePhase(const std::string& devicePath, uint32_t phase, uint32_t value,
                    uint32_t total) override;
  // One line per printer of a run: serial, version before and after, outcome.
  void OnPrinterDone(const PrinterReport& report) override;
  // Clears the progress line and writes the closing sentence (failures always, the rest only on
  // a terminal).
  void Finish(const std::string& sentence, bool failure);
  // Runs `write` (other output, perhaps to the same terminal) with the progress line taken
  // away and drawn again after it, so that neither runs into the other.
  void Interrupt(const std::function<void()>& write);

 private:
  void Draw(const std::string& line);
  int m_fd;
  bool m_tty;
  const CliTexts& m_t;
  std::mutex m_mu;
  std::string m_last;
  bool m_drawn = false;
};

}  // namespace kovo

#pragma once
// What the error dialog's logic (CShowMsgDlgModel) needs from a window. The Qt dialog
// implements it; engine tests record it. Every call happens on the dialog's thread; the message
// boxes are modal and return the user's answer.

#include <cstdint>
#include <string>

namespace kovo::smon {

// Control numbers of the error dialog.
enum ErrorControl : int {
  kIdOk = 1,
  kIdCancel = 2,
  kIdMessage = 1021,
  kIdConfirm1 = 1022,
  kIdConfirm2 = 1023,
  kIdConfirm3 = 1024,
  kIdDetails = 1025,
  kIdSupportLink = 1026,
  kIdHelp = 1027,
  kIdOption0 = 1028,
  kIdOption1 = 1029,
  kIdOption2 = 1030,
  kIdOption3 = 1031,
  kIdOption4 = 1032,
  kIdCountdownText = 1035,
  kIdCountdownStop = 1036,
  kIdNextStep = 1037,
  kIdStepText = 1038,
  kIdCutNo = 1039,
  kIdCutYes = 1040,
  kIdErrorCode = 1041,
  kIdOption0Label = 1042,
  kIdOption2Label = 1043,
  kIdPrinterPort = 1044,
};

enum class MsgBoxKind : uint8_t { kInfo, kWarningOkCancel };
enum class MsgBoxAnswer : uint8_t { kOk, kCancel };

class ErrorDialogView {
 public:
  virtual ~ErrorDialogView() = default;
  virtual void SetControlText(int id, const std::string& text) = 0;
  virtual void ShowControl(int id, bool visible) = 0;
  virtual void EnableControl(int id, bool enabled) = 0;
  // Check boxes kIdConfirm1 to kIdConfirm3.
  virtual void SetChecked(int id, bool checked) = 0;
  // The radio groups: option index 0 to 4 (kIdOption0 to kIdOption4), and the cutting choice
  // 0 or 1.
  virtual void SetSelection(int index) = 0;
  virtual void SetCutChoice(int index) = 0;
  // The support link's address (the text shown is the address).
  virtual void SetLink(const std::string& url) = 0;
  // The window's own texts through the language file's "LANGUAGE_MONITOR" section.
  virtual void TranslateItems(const std::string& langFile) = 0;
  // Height of a control in pixels: the guide picture starts below the error code.
  virtual int ControlHeight(int id) = 0;
  // The guide picture (a 24-bit BMP file's path; empty removes it), drawn at (x, y), at most
  // maxWidth pixels wide; the window repaints at once.
  virtual void SetPicture(const std::string& bmpPath, int x, int y, int maxWidth) = 0;
  virtual void ShowWindow(bool visible) = 0;
  virtual void BringToFront() = 0;
  // The countdown timer (timer 1): ticks every periodMs until stopped.
  virtual void StartCountdown(uint32_t periodMs) = 0;
  virtual void StopCountdown() = 0;
  // Opens a file or address with the desktop (help file with its topic, support pages).
  virtual void OpenWithDesktop(const std::string& target) = 0;
  virtual MsgBoxAnswer MessageBox(const std::string& title, const std::string& text,
                                  MsgBoxKind kind) = 0;
  // Lets the window repaint and handle input while a printer procedure waits.
  virtual void Pump() = 0;
  // Ends the modal run with the OK (1) or Cancel (2) result.
  virtual void EndDialog(int result) = 0;
};

}  // namespace kovo::smon

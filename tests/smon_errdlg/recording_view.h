/*
 * Implements the ErrorDialogView overrides by storing what each call was told in public fields, so
 * a test can drive the dialog logic and then read the result. Per-control calls land in maps keyed
 * by control id, where a later call replaces an earlier one. Pictures, window shows, opened
 * targets and message boxes are appended in call order. Message boxes are answered from the
 * answers queue, front first. A test reuses one instance for a new dialog by assigning a fresh
 * RecordingErrorView over it.
 */
#pragma once
// An ErrorDialogView that remembers what the dialog was told, for the logic's tests.

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "statusmon/engine/error_dialog_view.h"

namespace kovo::test {

class RecordingErrorView final : public smon::ErrorDialogView {
 public:
  // Arguments of one SetPicture call; an empty path is recorded like any other.
  struct Picture {
    std::string path;
    int x, y, maxWidth;
  };
  struct Box {
    std::string title, text;
    smon::MsgBoxKind kind;
  };

  void SetControlText(int id, const std::string& text) override { texts[id] = text; }
  void ShowControl(int id, bool v) override { visible[id] = v; }
  void EnableControl(int id, bool e) override { enabled[id] = e; }
  void SetChecked(int id, bool c) override { checked[id] = c; }
  void SetSelection(int index) override { selection = index; }
  void SetCutChoice(int index) override { cutChoice = index; }
  void SetLink(const std::string& url) override { link = url; }
  void TranslateItems(const std::string& file) override { translatedWith = file; }
  // A fixed height for every control, so layout positions are predictable: a picture placed below
  // a control lands at 24 + its margin.
  int ControlHeight(int) override { return 24; }
  void SetPicture(const std::string& path, int x, int y, int w) override {
    pictures.push_back({path, x, y, w});
  }
  void ShowWindow(bool v) override { windowShown.push_back(v); }
  void BringToFront() override {}
  void StartCountdown(uint32_t periodMs) override { countdownPeriod = periodMs; }
  // Zero doubles as "no countdown running". A test cannot tell a stopped countdown from one that
  // was never started.
  void StopCountdown() override { countdownPeriod = 0; }
  void OpenWithDesktop(const std::string& target) override { opened.push_back(target); }
  smon::MsgBoxAnswer MessageBox(const std::string& title, const std::string& text,
                                smon::MsgBoxKind kind) override {
    boxes.push_back({title, text, kind});
    // With no queued answer, every box is answered kCancel, so a test that ignores boxes still
    // gets a defined answer.
    if (answers.empty()) return smon::MsgBoxAnswer::kCancel;
    const smon::MsgBoxAnswer a = answers.front();
    answers.pop_front();
    return a;
  }
  void Pump() override { ++pumps; }
  void EndDialog(int result) override { endResult = result; }

  // Controls are visible and enabled until told otherwise, as in the dialog's layout.
  bool Visible(int id) const { return !visible.count(id) || visible.at(id); }
  bool Enabled(int id) const { return !enabled.count(id) || enabled.at(id); }

  std::map<int, std::string> texts;
  std::map<int, bool> visible, enabled, checked;
  // -1 means the dialog never called the setter, which differs from any valid index.
  int selection = -1, cutChoice = -1;
  std::string link, translatedWith;
  std::vector<Picture> pictures;
  std::vector<bool> windowShown;
  uint32_t countdownPeriod = 0;
  std::vector<std::string> opened;
  std::vector<Box> boxes;
  std::deque<smon::MsgBoxAnswer> answers;
  // Stays -1 until EndDialog is called.
  int endResult = -1;
  int pumps = 0;
};

}  // namespace kovo::test

/*
 * Stands in for the window by storing each StatusView call in public fields: the last text per
 * control id, the ids shown, the progress range and position, visibility with a count of calls,
 * whether TranslateItems ran and the EndDialog result; BringToFront does nothing.
 */
#pragma once
// A StatusView that remembers what the window was told, for the logic's tests.

#include <map>
#include <set>
#include <string>

#include "statusmon/engine/status_view.h"

namespace kovo::test {

class RecordingView final : public smon::StatusView {
 public:
  void SetControlText(int id, const std::string& text) override { texts[id] = text; }
  void ShowControl(int id) override { shown.insert(id); }
  void SetProgressRange(int lo, int hi) override {
    lower = lo;
    upper = hi;
  }
  void SetProgressPos(int p) override { pos = p; }
  void ShowWindow(bool v) override {
    visible = v;
    ++visibilityCalls;
  }
  void TranslateItems(const CMultiLang&) override { translated = true; }
  void BringToFront() override {}
  void EndDialog(int r) override { endResult = r; }

  std::map<int, std::string> texts;
  std::set<int> shown;
  int lower = 0, upper = 100, pos = 0;
  // Starts true so a test can see Init hide the window.
  bool visible = true;
  int visibilityCalls = 0;
  bool translated = false;
  int endResult = -1;
};

}  // namespace kovo::test

#pragma once
// What the backend reads from its queue's PPD and the job's options.

#include <string>

namespace kovo::cups {

struct QueueSettings {
  std::string nickName;  // the model's full name
  std::string modelExt;  // the model extension the monitor is started with (/e)
  int errorMode = 0;     // byErrorMode of the job record
};

// Reads the PPD at `path` (missing or unreadable: defaults), then lets the job's options
// (CUPS's "name=value name=value" text) override the error mode.
QueueSettings ReadQueueSettings(const std::string& ppdPath, const std::string& jobOptions);

}  // namespace kovo::cups

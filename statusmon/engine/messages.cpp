/*
 * Maps the WM_KOVO_PRINTER event codes to printable names and back through one constant table,
 * kNames, which each of the three functions scans in order. Several codes share a name, so a
 * name-to-code lookup settles on the earliest entry and the name list skips the later ones.
 */
#include "statusmon/engine/messages.h"

#include <strings.h>

#include <iterator>

namespace kovo::smon {
namespace {

struct CodeName {
  uint32_t code;
  const char* name;
};

constexpr CodeName kNames[] = {
    {MSG_SET_JOB_ID, "MSG_SET_JOB_ID"},
    {MSG_PRINT_ONE_PAGE, "MSG_PRINT_ONE_PAGE"},
    {MSG_PRINT_ONE_COPY, "MSG_PRINT_ONE_COPY"},
    {MSG_RESTORE_PROGRESS, "MSG_RESTORE_PROGRESS"},
    {MSG_JOB_FINISHED, "MSG_JOB_FINISHED"},
    {MSG_DEVICE_STATUS, "MSG_DEVICE_STATUS"},
    {MSG_TEMPERATURE, "MSG_TEMPERATURE"},
    {MSG_CLOSE_TEMP_DLG, "MSG_CLOSE_TEMP_DLG"},
    {MSG_HIDE_DLG, "MSG_HIDE_DLG"},
    {MSG_HIDE_DLG2, "MSG_HIDE_DLG"},
    {MSG_RELINK_USB, "MSG_RELINK_USB"},
    {MSG_ADD_1_PAGE, "MSG_ADD_1_PAGE"},
    {MSG_RIBBON_COUNT, "MSG_RIBBON_COUNT"},
    {MSG_SET_FLAG25, "MSG_SET_FLAG25"},
    {MSG_SET_FW_JOB_ID, "MSG_SET_FW_JOB_ID"},
    {MSG_SHOW_ERROR_DLG, "MSG_SHOW_ERROR_DLG"},
    {MSG_SHOW_ERROR_DLG2, "MSG_SHOW_ERROR_DLG"},
    {MSG_SHOW_ERROR_DLG_RELINK, "MSG_SHOW_ERROR_DLG"},
    {MSG_SHOW_CLEAN_DLG, "MSG_SHOW_CLEAN_DLG"},
    {MSG_SHOW_TEMP_DLG, "MSG_SHOW_TEMP_DLG"},
    {MSG_SHOW_TEMP_DLG2, "MSG_SHOW_TEMP_DLG"},
};

}  // namespace

const char* EventCodeName(uint32_t code) {
  for (const CodeName& c : kNames)
    if (c.code == code) return c.name;
  return nullptr;
}

// Returns int64_t so that -1 cannot collide with any uint32_t code. The match ignores case, so
// "msg_hide_dlg" gives 12, the code of the earlier of its two entries.
int64_t EventCodeFromName(const char* name) {
  if (!name) return -1;
  // The first code of a shared name (MSG_SHOW_ERROR_DLG is 1000).
  for (const CodeName& c : kNames)
    if (strcasecmp(c.name, name) == 0) return c.code;
  return -1;
}

std::vector<std::string> EventNames() {
  std::vector<std::string> names;
  for (const CodeName& c : kNames)
    if (EventCodeFromName(c.name) == c.code) names.push_back(c.name);
  return names;
}

}  // namespace kovo::smon

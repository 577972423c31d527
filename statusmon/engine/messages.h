#pragma once
// Message numbers and event codes that pass between the driver side and the monitor.

#include <cstdint>
#include <string>
#include <vector>

namespace kovo::smon {

// Message numbers of a channel request.
inline constexpr uint32_t WM_COPYDATA = 0x004A;
inline constexpr uint32_t WM_COMMAND = 0x0111;
inline constexpr uint32_t WM_KOVO_PRINTER = 0x5555;

// Copy-data identifier of the state record.
inline constexpr uint32_t kCopyDataStateInfo = 0x6F;
// Command identifier of OK.
inline constexpr uint32_t IDOK = 1;

// Event codes of WM_KOVO_PRINTER (the first parameter).
inline constexpr uint32_t MSG_SET_JOB_ID = 1;
inline constexpr uint32_t MSG_PRINT_ONE_PAGE = 3;
inline constexpr uint32_t MSG_PRINT_ONE_COPY = 4;
inline constexpr uint32_t MSG_RESTORE_PROGRESS = 5;
inline constexpr uint32_t MSG_JOB_FINISHED = 6;
inline constexpr uint32_t MSG_DEVICE_STATUS = 7;
inline constexpr uint32_t MSG_TEMPERATURE = 8;
inline constexpr uint32_t MSG_CLOSE_TEMP_DLG = 9;
inline constexpr uint32_t MSG_HIDE_DLG = 12;
inline constexpr uint32_t MSG_HIDE_DLG2 = 26;
inline constexpr uint32_t MSG_RELINK_USB = 20;
inline constexpr uint32_t MSG_ADD_1_PAGE = 22;
inline constexpr uint32_t MSG_RIBBON_COUNT = 23;
inline constexpr uint32_t MSG_SET_FLAG25 = 25;
inline constexpr uint32_t MSG_SET_FW_JOB_ID = 30;
inline constexpr uint32_t MSG_SHOW_ERROR_DLG = 1000;
inline constexpr uint32_t MSG_SHOW_ERROR_DLG2 = 1006;
inline constexpr uint32_t MSG_SHOW_ERROR_DLG_RELINK = 1100;
inline constexpr uint32_t MSG_SHOW_CLEAN_DLG = 1001;
inline constexpr uint32_t MSG_SHOW_TEMP_DLG = 1002;
inline constexpr uint32_t MSG_SHOW_TEMP_DLG2 = 1003;

// The code's name for logs and tools ("MSG_PRINT_ONE_PAGE"), or nullptr for an unknown code.
const char* EventCodeName(uint32_t code);
// The code of a name (as EventCodeName gives it, either case), or -1.
int64_t EventCodeFromName(const char* name);
// Every name EventCodeFromName accepts, each once, in the table's order.
std::vector<std::string> EventNames();

}  // namespace kovo::smon

#pragma once
// Renova.ini, the updater's settings file: where a firmware set's section is, the names of its
// keys and how their values read. The updater and the settings dialogs both go by these, so
// that what the dialogs write is what the updater reads.

#include <cstdint>
#include <string>
#include <string_view>

namespace kovo {

class ProfileFile;

inline constexpr char kRenovaIniName[] = "Renova.ini";
// Longest text a value gives, one less than this (the rest is cut).
inline constexpr uint32_t kIniValueRoom = 512;
// The table list is read up to "TableFile100" at the most.
inline constexpr int kMaxTableFiles = 100;

// The section of firmware set `index` (1, 2, ...): "FW_INFO<index>", but for set 1 the plain
// "FW_INFO" when [FW_INFO1] holds no text and [FW_INFO] does. Decided by the reading that reads
// the keys, so that a UTF-16 file (which a byte search cannot see into) chooses the same one.
std::string FwSection(int index, const ProfileFile& file);

// A text value, cut to the value room, or `def` when the key is missing.
std::string ReadIniText(const std::string& section, const char* key, const char* def,
                        const ProfileFile& file);
std::string ReadIniText(const std::string& section, const char* key, const char* def,
                        const std::string& file);
// A switch: on only when the value is exactly the number 1.
bool ReadIniFlag(const std::string& section, const char* key, const ProfileFile& file);

// "<prefix><n>", as in "TableFile3".
std::string NumberedKey(const char* prefix, int n);

// A "TableFile<n>" value: the table's file name, and its description after the first comma.
struct TableFileEntry {
  std::string file;         // relative to the program's folder
  std::string description;  // after the first comma
};
TableFileEntry SplitTableFile(std::string_view value);

// The keys of a firmware section.
namespace fwkey {
inline constexpr char kModel[] = "Model";
inline constexpr char kWriteType[] = "WriteType";
inline constexpr char kFile[] = "File";
inline constexpr char kFwName[] = "FwName";
inline constexpr char kCodeName[] = "CodeName";
inline constexpr char kTableName[] = "TableName";
inline constexpr char kSlaveFwName[] = "SlaveFwName";
inline constexpr char kCodeName2M[] = "CodeName2M";
inline constexpr char kTableName2M[] = "TableName2M";
inline constexpr char kFwName2M[] = "FwName2M";
inline constexpr char kCodeName4M[] = "CodeName4M";
inline constexpr char kTableName4M[] = "TableName4M";
inline constexpr char kFwName4M[] = "FwName4M";
inline constexpr char kOeeCodeName[] = "OeeCodeName";
inline constexpr char kOeeTableName[] = "OeeTableName";
inline constexpr char kOeeFwName[] = "OeeFwName";
inline constexpr char kCpu1st[] = "Cpu1st";
inline constexpr char kCpuFile[] = "CpuFile";
inline constexpr char kCpuTable[] = "CpuTable";
inline constexpr char kCpuFwCode[] = "CpuFwCode";
inline constexpr char kUpdateCypressFw[] = "UpdateCypressFw";
inline constexpr char kCypressFile[] = "CypressFile";
inline constexpr char kUpdateControllerFw[] = "UpdateControllerFw";
inline constexpr char kControllerFile1[] = "ControllerFile1";
inline constexpr char kControllerFile2[] = "ControllerFile2";
inline constexpr char kUpdateNvram[] = "UpdateNvram";
inline constexpr char kNvramAddr[] = "NvramAddr";
inline constexpr char kNvramFile[] = "NvramFile";
inline constexpr char kActInfo[] = "ActInfo";
inline constexpr char kNoCheckPid[] = "NoCheckPid";
inline constexpr char kNoCheckDriver[] = "NoCheckDriver";
inline constexpr char kNoWaitBusyBeforeWriteFw[] = "NoWaitBusyBeforeWriteFW";
inline constexpr char kNotCheckBusyAtStartup[] = "NotCheckBusyAtStartup";
inline constexpr char kShowSaVersion[] = "ShowSAversion";
inline constexpr char kWriteUsbLog[] = "WriteUsbLog";
inline constexpr char kNotResetPrinter[] = "NotResetPrinter";
inline constexpr char kSupportModel2[] = "SupportModel2";
inline constexpr char kBinVerOffset[] = "BinVerOffset";
inline constexpr char kDelay1[] = "Delay1";
inline constexpr char kDelay2[] = "Delay2";
inline constexpr char kEnableTableSwitch[] = "EnableTableSwitch";
inline constexpr char kDisableOverwriteNewer[] = "DisableOverwriteNewer";
inline constexpr char kNotWaitBurnOk[] = "NotWaitBurnOK";
inline constexpr char kPlugAndBurn[] = "PlugAndBurn";
// Numbered from 1: NumberedKey(kTableFile, n).
inline constexpr char kTableFile[] = "TableFile";
inline constexpr char kColorModeDesc[] = "ColorModeDesc";
}  // namespace fwkey

}  // namespace kovo

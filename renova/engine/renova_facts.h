#pragma once
// What the updater knows before it writes: the settings of one firmware set, the facts of its
// images and the facts of one printer. The write plan is chosen from these three alone.

#include <cstdint>
#include <string>
#include <vector>

namespace kovo {

// One section of Renova.ini, read in one go (ReadRenovaSettings) and not changed afterwards.
// File names are whole paths in the update folder.
struct RenovaSettings {
  std::string exeDir, iniFile, section;
  std::string fwFile, codeFile, tableFile, slaveFwFile;
  std::string oeeCodeFile, oeeTableFile, oeeFwFile;
  std::string code2MFile, table2MFile, fw2MFile;
  std::string model;
  uint8_t writeType = 0;
  bool cpu1st = false;
  std::string cpuFwFile, cpuTableFile, cpuFwCodeFile;
  bool showAction = false;
  bool notCheckPidInBin = false;
  bool notWaitBusyBeforeWriteFw = false;
  bool supportModel2 = false;
  uint32_t binVerOffset = 0;
  uint16_t delay1 = 0, delay2 = 0;
  bool enableTableSwitch = false;
  bool disableOverwriteNewer = false;
  bool notWaitBurnOk = false;
  bool notCheckBusyAtStartup = false;
  bool updateCypressFw = false;
  std::string cypressCodeFile;
  bool showSaVersion = false;
  bool controller1st = false;
  std::string controllerFile1, controllerFile2;
  bool writeUsbLog = false;
  bool notResetPrinter = false;
  bool plugAndBurn = false;
  bool updateNvram = false;
  uint16_t nvramAddr = 0;
  std::string nvramFile;
};

// What the image files say of themselves.
struct ImageFacts {
  std::string fwVer, fwVer2M, fwVerSa, cpuFwVer, cypressVer;
  uint16_t waitTime = 0, cpuWaitTime = 0;  // seconds the printer burns
  uint32_t model = 0, binModel = 0;        // the model the image is for, and is written as
  uint32_t usbId = 0, binUsbId = 0;
  std::string modelName, binModelName;
  bool needTphComp = false;  // the printer's head compensation table goes into the image
};

// What one printer said of itself.
struct PrinterFacts {
  uint32_t model = 0;  // the model it was opened as (0: none)
  bool g2Asic = false;
  std::string fwVer, fwVerSa, cypressVer;
  bool slaveFwNeeded = false;
  // It answered the USB-controller version query without a version: nothing to update there.
  bool usbControllerSilent = false;
  // Its controller board takes a firmware update (false when the board says it does not).
  bool controllerUpdate = true;
  std::string path;  // plug-and-burn: the one printer this worker talks to
  std::vector<uint8_t> tphComp;
};

}  // namespace kovo

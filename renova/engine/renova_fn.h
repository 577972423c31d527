#pragma once
// CRenovaFn: the firmware updater's engine. One object holds the settings of one firmware set
// (Renova.ini), the facts of its images, the facts of the connected printer, and performs the
// checks and the flash write. Each worker thread has its own object.

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "model/model_table.h"
#include "renova/engine/renova_facts.h"
#include "renova/engine/renova_view.h"

namespace kovo {

class Backend;
class CUsbLink;
class CVelCmd;
class ProfileFile;
class RenovaView;

// Kinds of image that DoWriteFlash writes.
enum WriteKind : uint8_t {
  kKindCpu = 0,
  kKindMain = 1,
  kKindCypress = 2,
  kKindOee = 3,
  kKindController = 4,
  kKindIntermediate = 5,
  kKind2M = 6,
};

// The intermediate image that old printers of some models take first, and the program table
// that goes with it (names in the update folder).
inline constexpr const char* kIntermediateImageFile = "105_64k.bin";
inline constexpr const char* kIntermediateTableFile = "pgm_tbl64kb.bin";

// One flash write: what DoWriteFlash sends and how it ends.
struct FlashWrite {
  WriteKind kind = kKindMain;
  uint32_t model = 0;           // the printers written are opened as this model
  uint32_t modelAfterBurn = 0;  // and come back as this one
  std::string image;
  std::string colorTable;  // main image: the chosen colour table ("" none)
  uint8_t writePath = 0;
  uint16_t burnSeconds = 0;
  // Main and OEE image: a USB-controller write follows, which waits for the burn and checks the
  // printer; this write returns right after its data.
  bool usbControllerFollows = false;
};

// m_dwErrCode values set by the write itself.
inline constexpr uint32_t kErrImageFile = 2;
inline constexpr uint32_t kErrNoPrinter = 0x10DF;
inline constexpr uint32_t kErrControllerSlow = 0x102;
// Longest the flash write waits for a busy printer at any one point (protocol time): far past
// a printer finishing its work, short of an update that never ends.
inline constexpr uint32_t kFlashBusyLimitMs = 5 * 60 * 1000;
// Device errors after the data that end a write at once.
inline constexpr uint32_t kErrFatal501FE = 0x501FE;
inline constexpr uint32_t kErrFatal30302 = 0x30302;
inline constexpr uint32_t kErrFatal30402 = 0x30402;

inline constexpr uint32_t kEnumMode = 0x102;
inline constexpr uint8_t kOpenMode = 3;
inline constexpr uint32_t kG2BlockSize = 0xFC00;  // 64512
inline constexpr uint32_t kCypressBlockSize = 64;
inline constexpr uint32_t kMaxTphCompLen = 0x3000;
inline constexpr uint32_t kMaxImageFile = 64u << 20;
// The printer's NVRAM: a block must end at or below this address.
inline constexpr uint32_t kNvramSize = 0x10000;

// Why a file was refused.
enum class FileFault : uint8_t {
  kNone,
  kUnreadable,    // missing or no read permission
  kNotRegular,    // a folder, device or pipe
  kTooLarge,      // above kMaxImageFile
  kNoHeader,      // no "KV " header where the image must have one
  kChecksum,      // differs from its ".sha256" file, or that file does not list it
  kNvramTooLong,  // the NVRAM block runs past the end of the printer's NVRAM
};

// Reads a whole file (in 1 MiB blocks). False when it cannot be opened or is not a regular
// file, or is larger than kMaxImageFile. `length` may be given alone to learn the size.
bool ReadBinFile(const std::string& path, std::vector<uint8_t>* data, uint64_t* length = nullptr);
// The same, telling why a file was refused (kUnreadable, kNotRegular, kTooLarge). Never blocks on a
// pipe or device: the type is checked before anything is read.
FileFault ReadBinFileFault(const std::string& path, std::vector<uint8_t>* data);
// Reads a file and, when a "<path>.sha256" file (sha256sum format) stands beside it, checks the
// bytes against it (kChecksum on a mismatch or when that file does not list this one).
FileFault ReadCheckedFile(const std::string& path, std::vector<uint8_t>* data);
// ReadCheckedFile for files that many workers read at once (the images): read once and shared,
// read-only, for as long as anyone holds them; read again when the file or its ".sha256" file
// has changed. nullptr with *fault set on a refusal.
std::shared_ptr<const std::vector<uint8_t>> SharedCheckedFile(const std::string& path,
                                                              FileFault* fault);
// True when the image has a "KV " header at `preferred`, at 0x1040 or at 0x40.
bool ImageHasHeader(std::span<const uint8_t> img, uint32_t preferred);
// True when `path` is a regular file that this process may read.
bool IsReadableFile(const std::string& path);
// "Version code": major in bits 24-31, minor in bits 16-23 (8 bits each).
uint32_t VersionCode(std::string_view version);
// The leading decimal number of a version text ("1.07" -> 1.07), 0 when none.
double VersionNumber(std::string_view version);
// Case-insensitive text comparison (<0, 0, >0).
int CompareNoCase(std::string_view a, std::string_view b);
// The head compensation trailer test.
bool TphTrailerValid(std::span<const uint8_t> table);
// NVRAM address text "01:2A" -> 0x012A.
uint16_t ParseNvramAddr(std::string_view text);

// What became of one printer in the last DoWriteFlash.
struct PrinterOutcome {
  std::string path;
  WriteFailure failure = WriteFailure::kNone;
  uint32_t errCode = 0;
  bool verified = false;     // back, checked and restarted after the burn
  std::string versionAfter;  // read after the burn, before the restart ("" when not read)
};

// One attached printer of a model and the firmware version it reports ("" when unreadable).
struct PrinterVersion {
  std::string path;
  std::string version;
};

// The printer's model under which the checks would open it for an image of `imageModel`, read
// from the USB identifiers in its device path: the image's model, 19 for a printer that still
// carries model 19's identity when the image is for model 19 or later, else 0.
uint32_t ModelForImage(const std::string& devicePath, uint32_t imageModel);
// The printer's own model name, from the USB identifiers in its device path ("" when unknown).
std::string PrinterModelName(const std::string& devicePath, uint32_t imageModel);
// The serial (instance) part of a device path.
std::string PrinterSerial(const std::string& devicePath);
// Whether a printer version and the image's are the same number (first four characters).
bool SameVersion(std::string_view device, std::string_view image);

class CRenovaFn {
 public:
  CRenovaFn();
  ~CRenovaFn();
  CRenovaFn(const CRenovaFn&) = delete;
  CRenovaFn& operator=(const CRenovaFn&) = delete;

  // --- configuration ---
  void SetExePath(const std::string& dir, RenovaView* owner);
  bool IniFileExists() const;
  bool ReadFwSection(int index);
  // Colour mode n: m_szColorTableFile from "TableFile<n>"; false when the key is missing.
  bool SelectColorMode(int n);

  // --- images ---
  bool GetFwInfo();
  // Where the main image's header is expected for the current settings.
  uint32_t HeaderOffset() const;
  // Copies the colour table's parts into the image. A table that cannot be read or is too short
  // leaves the image as it is (kNone); one that fails its checksum gives kChecksum.
  FileFault CombineTableToFW(const std::string& tablePath, std::span<uint8_t> image,
                             uint32_t model);
  uint32_t GetTphCompensationTable();
  void CombineTphCompensationToFW(CVelCmd* cmd, std::span<uint8_t> image, uint32_t model,
                                  uint8_t kind);

  // --- checks ---
  bool AskOldFwVersion();
  // Every attached printer of the connected model with its firmware version.
  std::vector<PrinterVersion> AskAllFwVersions();
  bool CheckDeviceAtStartup(std::string* text);
  int CheckCardBoardType();
  void TurnOffPreheat(bool reset);

  // --- flash write ---
  bool DoWriteFlash(const FlashWrite& w);
  uint8_t SendBinDataToDevice(CVelCmd* cmd, uint16_t code, std::span<const uint8_t> data,
                              uint32_t chunk, bool flag);
  bool SendFinalBinDataToDeviceG2(CVelCmd* cmd, std::span<const uint8_t> image, uint8_t writeType,
                                  uint8_t dataKind, const std::string& codePath,
                                  const std::string& tablePath);
  bool SendCypressCodeToDeviceG2(CVelCmd* cmd, std::span<const uint8_t> image);
  bool ExtWriteFlash(CVelCmd* cmd, std::span<const uint8_t> image, uint8_t writePath);
  void InitializeSDRAM(CVelCmd* cmd);
  void SetNvramVariantFlag();
  void SetUpdateFlag(bool on);
  // False (with m_eFileFault) when the block was refused and nothing was written.
  bool WriteNvramBlock();
  // False (m_eFileFault kNvramTooLong or kChecksum) when the configured NVRAM block would run
  // past the end of the printer's NVRAM or fails its checksum; nothing may be written then. A
  // missing block file is no refusal.
  bool CheckNvramBlock();
  // Reads the head compensation table of the printer behind `cmd` (already open); true with a
  // table that passes the trailer test.
  bool ReadTphCompensation(CVelCmd& cmd, std::vector<uint8_t>* table);

  // The wait before a data announcement: a fixed sleep or a busy wait. False when the printer
  // stayed busy past the write's limit: nothing more is sent to it then.
  bool WaitStep(CVelCmd* cmd);
  // Opens the connected printer as the checks do; returns the open code.
  uint32_t OpenDevice(CUsbLink& link, CVelCmd& cmd);
  // Whether this record talks to one printer by its device path (a plug-and-burn worker, or the
  // window in plug-and-burn mode) rather than to the model's first printer.
  bool ByPath() const { return !m_dev.path.empty(); }
  // Where links are made (nullptr: the default back end).
  Backend* m_pBackend = nullptr;
  RenovaView* Owner() const { return m_pOwner; }

  // --- what is known before writing ---
  RenovaSettings m_set;
  ImageFacts m_img;
  PrinterFacts m_dev;
  // The colour table the user chose ("" for the one the settings name).
  std::string m_szColorTableFile;
  std::string m_szLogFile;  // where the exchanges were logged, once a log was opened
  std::atomic<bool> m_bUpdatingFlash{false};

  // --- write ---
  bool m_bSilent = false;
  uint32_t m_dwErrCode = 0;
  std::string m_szErrText;
  // Set by the data senders: every block went out and every answer but possibly the very last
  // closing one came (the printer then has all data and burns; the final check decides).
  bool m_bDataComplete = false;
  // Why the last file check refused, and which file.
  FileFault m_eFileFault = FileFault::kNone;
  std::string m_szFaultFile;
  // Printers (device paths) that DoWriteFlash leaves alone, and what became of the others.
  std::vector<std::string> m_skipPaths;
  std::vector<PrinterOutcome> m_printerOutcomes;
  // Where the flash write reports its phases for a text display (may stay null).
  RenovaView* m_pPhaseView = nullptr;

  const ModelTable& Models() const { return ModelTable::Updater(); }

 private:
  std::string PathOf(const std::string& name) const { return m_set.exeDir + "/" + name; }
  bool ReadKeyPath(const ProfileFile& ini, const char* key, const char* def, std::string* out,
                   bool onlyIfNotEmpty);
  uint32_t CountPrinters(CUsbLink& link, uint32_t model);
  uint32_t OpenInstance(CUsbLink& link, CVelCmd& cmd, uint32_t model, uint32_t instance);
  // Opens the exchange log of a link just opened and notes where it went.
  void StartLog(CUsbLink& link, CVelCmd& cmd);
  // 0 every answer came, 1 only the closing answer is missing, 2 a step failed.
  int SendBlock(CVelCmd* cmd, uint8_t dataKind, std::span<const uint8_t> data, bool waitFirst,
                bool waitAfterAnnounce, bool reportSending = false);
  bool SendG2(CVelCmd* cmd, std::span<const uint8_t> image, uint8_t writeType, uint8_t dataKind,
              const std::vector<uint8_t>* code, const std::vector<uint8_t>* table,
              const std::vector<uint8_t>* slave);
  bool Refuse(FileFault fault, const std::string& path);
  // The slave image when there is one to send; false (refused) when it fails its checksum.
  bool ReadSlaveImage(std::vector<uint8_t>* slave, bool* have);
  // False (refused) when a file the settings name fails the checksum beside it.
  bool CheckOtherFiles();
  void Phase(uint32_t phase, uint32_t value, uint32_t total);

  RenovaView* m_pOwner = nullptr;
  // Set while the image itself goes out, so that its blocks are reported as progress.
  bool m_bReportChunks = false;
  std::string m_szPhasePath;
};

}  // namespace kovo

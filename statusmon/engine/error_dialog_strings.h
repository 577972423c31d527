#pragma once
// String resources of the error dialog, translated through the monitor's section of the language
// file.

#include <cstdint>

namespace kovo::smon {

// The failed recovery of the yes/no procedure.
inline constexpr uint32_t kStrRecoveryFailedTitle = 206;
inline constexpr uint32_t kStrRecoveryFailed = 207;
inline constexpr uint32_t kStrRecoveryFailedTwice = 209;
// Buffer under-run.
inline constexpr uint32_t kStrUnderrunQuestion = 210;
inline constexpr uint32_t kStrUnderrunCancel = 211;
inline constexpr uint32_t kStrUnderrunDirectPrint = 212;
inline constexpr uint32_t kStrUnderrunAdviceStart = 213;
inline constexpr uint32_t kStrUnderrunAdviceEnd = 214;
// The yes/no procedure's confirmations.
inline constexpr uint32_t kStrYesNoStep1 = 215;
inline constexpr uint32_t kStrYesNoStep2 = 216;
inline constexpr uint32_t kStrSuppliesNotice = 217;
// A ribbon that broke inside a panel.
inline constexpr uint32_t kStrRibbonBroke = 218;
inline constexpr uint32_t kStrRibbonCheck = 219;
// Confirmations.
inline constexpr uint32_t kStrOpenDoor = 220;
inline constexpr uint32_t kStrWindRibbon = 221;
inline constexpr uint32_t kStrRibbonBack = 222;
inline constexpr uint32_t kStrRemoveJam = 223;
inline constexpr uint32_t kStrOpenCover = 235;
// Option labels.
inline constexpr uint32_t kStrIgnoreWarning = 224;
inline constexpr uint32_t kStrContinue = 225;
inline constexpr uint32_t kStrCancelPrinting = 227;
inline constexpr uint32_t kStrTryAgain = 228;
inline constexpr uint32_t kStrIgnoreError = 229;
inline constexpr uint32_t kStrSkipCard = 236;
inline constexpr uint32_t kStrPrintCardAgain = 237;
inline constexpr uint32_t kStrAllCardsOfJob = 245;
inline constexpr uint32_t kStrTransportError = 226;
// Extra texts.
inline constexpr uint32_t kStrRestartNeeded = 243;
inline constexpr uint32_t kStrRestartAdvice = 244;
inline constexpr uint32_t kStrJamNotice = 246;
inline constexpr uint32_t kStrFeedCheck = 248;
inline constexpr uint32_t kStrFeedCheckHopper = 249;
inline constexpr uint32_t kStrFeedCheckCards = 250;
inline constexpr uint32_t kStrFeedCheckThickness = 251;
inline constexpr uint32_t kStrOfflineCheckPower = 282;
inline constexpr uint32_t kStrOfflineCheckCable = 283;
inline constexpr uint32_t kStrOfflineCheckPanel = 284;
// The details box on loading cards.
inline constexpr uint32_t kStrLoadingTitle = 247;
inline constexpr uint32_t kStrLoadingHow = 252;
inline constexpr uint32_t kStrLoadingFan = 253;
inline constexpr uint32_t kStrLoadingInsert = 254;
inline constexpr uint32_t kStrLoadingStillStuck = 255;
inline constexpr uint32_t kStrLoadingThickness = 256;
inline constexpr uint32_t kStrLoadingCleanRollers = 257;
// The countdown (a format with one number) and its end.
inline constexpr uint32_t kStrCountdown = 267;
inline constexpr uint32_t kStrCountdownEnded = 268;
// The jam guide: its six steps follow one another from the first.
inline constexpr uint32_t kStrGuideStep1 = 269;
inline constexpr uint32_t kStrGuideDone = 276;
inline constexpr uint32_t kStrNoJobCutQuestion = 277;
inline constexpr uint32_t kStrNoJobWaiting = 281;
inline constexpr uint32_t kStrErrorCodeLabel = 278;

}  // namespace kovo::smon

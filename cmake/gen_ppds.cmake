# One PPD per model the monitor knows (rows 1 to LAST of data/models.csv), for CUPS queues on the
# backend `kovo`. Usage:
#   cmake -DIN=models.csv -DLAST=80 -DOUT=dir -DVERSION=x.y.z [-DFILTER="src dst cost program"]
#         -P gen_ppds.cmake
# FILTER names the maker's filter (a *cupsFilter2 line); without it the queues take data that
# is already in the printer's language.
cmake_policy(SET CMP0007 NEW)
file(STRINGS "${IN}" lines ENCODING UTF-8)
file(MAKE_DIRECTORY "${OUT}")
file(GLOB old "${OUT}/*.ppd")
if(old)
  file(REMOVE ${old})
endif()
foreach(line IN LISTS lines)
  if(line MATCHES "^#" OR line STREQUAL "")
    continue()
  endif()
  string(REPLACE "," ";" f "${line};")
  list(GET f 0 model)
  if(NOT model MATCHES "^[0-9]+$" OR model EQUAL 0 OR model GREATER LAST)
    continue()
  endif()
  list(GET f 4 res)
  list(GET f 5 width)
  list(GET f 6 height)
  list(GET f 10 short)
  list(GET f 11 full)
  list(GET f 12 ext)
  # The page is the printer's whole print area, in points.
  math(EXPR w "${width} * 72 / ${res}")
  math(EXPR h "${height} * 72 / ${res}")
  string(SUBSTRING "${full}" 0 31 shortNick)
  string(REGEX REPLACE "[^A-Za-z0-9]" "" file "${short}")
  string(TOLOWER "${file}" file)
  set(filter "*% The maker's filter, which turns pages into the printer's language, is named here:\n*% *cupsFilter2: \"application/vnd.cups-raster application/vnd.kovo-print 100 FILTER\"\n")
  if(FILTER)
    string(APPEND filter "*cupsFilter2: \"${FILTER}\"\n")
  endif()
  file(WRITE "${OUT}/kovo-${file}.ppd"
"*PPD-Adobe: \"4.3\"
*FormatVersion: \"4.3\"
*FileVersion: \"${VERSION}\"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: \"KOVO${model}.PPD\"
*Manufacturer: \"Kovo\"
*Product: \"(${short})\"
*ModelName: \"${full}\"
*ShortNickName: \"${shortNick}\"
*NickName: \"${full}\"
*1284DeviceID: \"MFG:Kovo;MDL:${full};CMD:KOVO;CLS:PRINTER;\"
*PSVersion: \"(3010.000) 0\"
*LanguageLevel: \"3\"
*ColorDevice: True
*DefaultColorSpace: RGB
*FileSystem: False
*Throughput: \"1\"
*cupsVersion: 2.4
*cupsModelNumber: ${model}
*% The model extension the status monitor is started with (/e).
*kovoModelExtension: \"${ext}\"
${filter}
*OpenUI *PageSize: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: Full
*PageSize Full/Full print area: \"<</PageSize[${w} ${h}]>>setpagedevice\"
*CloseUI: *PageSize
*OpenUI *PageRegion: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: Full
*PageRegion Full/Full print area: \"<</PageSize[${w} ${h}]>>setpagedevice\"
*CloseUI: *PageRegion
*DefaultImageableArea: Full
*ImageableArea Full: \"0 0 ${w} ${h}\"
*DefaultPaperDimension: Full
*PaperDimension Full: \"${w} ${h}\"

*% The status monitor's diagnostic log level for this queue.
*OpenUI *WriteLog/Diagnostic log: PickOne
*OrderDependency: 20 AnySetup *WriteLog
*DefaultWriteLog: 0
*WriteLog 0/Off: \"\"
*WriteLog 1/Errors: \"\"
*WriteLog 2/Exchanges: \"\"
*WriteLog 3/Everything: \"\"
*CloseUI: *WriteLog

*% How the monitor treats the queue around a printer error (byErrorMode of the job record).
*OpenUI *KovoErrorMode/Printer errors: PickOne
*OrderDependency: 20 AnySetup *KovoErrorMode
*DefaultKovoErrorMode: 0
*KovoErrorMode 0/Ask, leave the queue as it is: \"\"
*KovoErrorMode 1/Ask, hold new jobs meanwhile: \"\"
*KovoErrorMode 2/Ask, hold new jobs (alternative): \"\"
*CloseUI: *KovoErrorMode
")
endforeach()

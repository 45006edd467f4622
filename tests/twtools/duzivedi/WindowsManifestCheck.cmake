cmake_minimum_required(VERSION 3.25)

# The manifest of a Windows program, read back under Wine as Windows reads
# it before the program starts (resource 1 of type RT_MANIFEST, through
# FindResource): no elevation, every supported Windows named so that
# version queries answer truly, long paths, and no DPI awareness that
# FLTK 1.3 cannot honour.
#
#   cmake -DEXE=<program.exe> -DHELPER=<twwinhelper.exe> -DEMULATOR=<wine-run> -P WindowsManifestCheck.cmake

execute_process(COMMAND ${EMULATOR} ${HELPER} manifest Z:${EXE}
                OUTPUT_VARIABLE manifest ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${EXE}: no manifest read back (${result}): ${manifest}${errors}")
endif()

set(expected
    "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"
    # Windows 7, 8, 8.1, and 10 and 11
    "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>"
    "<supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>"
    "<supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>"
    "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"
    "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>"
    "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">false</dpiAware>")
set(problems "")
foreach(text IN LISTS expected)
  string(FIND "${manifest}" "${text}" at)
  if(at EQUAL -1)
    list(APPEND problems "missing: ${text}")
  endif()
endforeach()
foreach(awareness "dpiAwareness" ">true</dpiAware>" "PerMonitor")
  string(FIND "${manifest}" "${awareness}" at)
  if(NOT at EQUAL -1)
    list(APPEND problems "declares DPI awareness: ${awareness}")
  endif()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "${EXE}'s manifest:\n  ${text}\n${manifest}")
endif()
message(STATUS "${EXE}: manifest asInvoker, Windows 7 to 11, long paths, DPI-unaware")

cmake_minimum_required(VERSION 3.25)

# What a Windows user gets in duzivedi.exe, read from the file itself: one
# file that runs where it is copied (it imports only Windows' own DLLs, and
# no DLL of the build sits beside it), with the icon that Explorer and the
# tool's windows show (resource 1), a manifest (resource 1, its text read
# back by WindowsManifestCheck.cmake) and version information of this version.
#
#   cmake -DEXE=<duzivedi.exe> -DOBJDUMP=<objdump> -DWINDRES=<windres> -DVERSION=<x.y.z> -P WindowsExeCheck.cmake

# DLLs that every Windows since 7 has in its system folder.
set(system_dlls ADVAPI32 BCRYPT COMCTL32 COMDLG32 CRYPT32 GDI32 IMM32 IPHLPAPI KERNEL32 MSIMG32 MSVCRT
    OLE32 OLEAUT32 SHELL32 SHLWAPI USER32 USERENV UXTHEME VERSION WINHTTP WINMM WS2_32 WSOCK32)

set(problems "")

execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE headers RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} cannot read ${EXE}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
if(NOT imports)
  list(APPEND problems "no imported DLL found: not a Windows program?")
endif()
foreach(import IN LISTS imports)
  string(REGEX REPLACE "DLL Name: *([^ \r]+)\\.[dD][lL][lL].*" "\\1" dll "${import}")
  string(TOUPPER "${dll}" dll)
  list(APPEND imported ${dll})
  if(NOT dll IN_LIST system_dlls)
    list(APPEND problems "imports ${dll}.dll, which Windows does not have")
  endif()
endforeach()

get_filename_component(dir ${EXE} DIRECTORY)
file(GLOB beside ${dir}/*.dll ${dir}/*.DLL)
foreach(dll IN LISTS beside)
  list(APPEND problems "a DLL sits beside it: ${dll}")
endforeach()

execute_process(COMMAND ${WINDRES} -J coff -O rc -i ${EXE} OUTPUT_VARIABLE resources RESULT_VARIABLE result
                ERROR_VARIABLE windres_error)
if(NOT result EQUAL 0)
  string(STRIP "${windres_error}" windres_error)
  list(APPEND problems "${WINDRES} cannot read its resources: ${windres_error}")
endif()
if(NOT resources MATCHES "\n1 14 /\\* RT_GROUP_ICON \\*/")
  list(APPEND problems "no icon as resource 1")
endif()
if(NOT resources MATCHES "\n1 24 /\\* RT_MANIFEST \\*/")
  list(APPEND problems "no manifest as resource 1")
endif()
string(REPLACE "." ", " file_version "${VERSION}")
if(NOT resources MATCHES "\n1 VERSIONINFO\n FILEVERSION ${file_version}, 0\n")
  list(APPEND problems "no version information of version ${VERSION}")
endif()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "${EXE}:\n  ${text}")
endif()
list(JOIN imported " " imported)
message(STATUS "${EXE}: imports ${imported}; icon 1, manifest 1 and version ${VERSION}")

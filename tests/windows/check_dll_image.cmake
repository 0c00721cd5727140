# Checks the built s120.dll from its headers:
#   cmake -DOBJDUMP=<objdump> -DDLL=<s120.dll> -P check_dll_image.cmake
# - a PE32 image for i386;
# - exactly the 26 exports, undecorated, at ordinals 1-26;
# - imports only from the system's own DLLs (the compiler runtime is linked in);
# - a section named .shared that the loader maps shared, readable and writable.
cmake_minimum_required(VERSION 3.25)

set(expected_exports
  InitializeDriver TerminateDriver InitializeScanner GetScannerAbility GetScannerAbilityEx
  ResetScanner SetScanParameter StartScan ReadScan StopScan SetGammaTable GetScannerStatus
  LampOn LampOff SetPowerSaveTime ResetPushButton CheckPushButton InitialButton
  ReadPushButton ShadingCalibration SendRawDataControl ReadFlashRAMInfo ReadFlashRAMData
  GetLightStatus SetModelNumber SetMemberOfStructure)
set(system_dlls kernel32.dll msvcrt.dll advapi32.dll)

set(failures "")
macro(fail text)
  string(APPEND failures "  ${text}\n")
endmacro()

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE private RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()
execute_process(COMMAND ${OBJDUMP} -h ${DLL} OUTPUT_VARIABLE headers RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -h ${DLL} failed")
endif()

if(NOT private MATCHES "file format pei-i386")
  fail("not a PE32 i386 image")
endif()
if(NOT private MATCHES "Magic[ \t]+010b")
  fail("optional header is not PE32")
endif()

# Exports: "[Ordinal/Name Pointer] Table" lists "[index] name", the index counting from the
# ordinal base.
string(REGEX MATCH "Ordinal Base ([0-9]+)" base_match "${private}")
set(ordinal_base ${CMAKE_MATCH_1})
if(NOT ordinal_base)
  fail("no export table")
  set(ordinal_base 0)
endif()
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)+" name_table "${private}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" entries "${name_table}")
set(found "")
foreach(entry IN LISTS entries)
  string(REGEX MATCH "\\[ *([0-9]+)\\] (.+)" parts "${entry}")
  math(EXPR ordinal "${CMAKE_MATCH_1} + ${ordinal_base}")
  list(APPEND found "${CMAKE_MATCH_2}@${ordinal}")
endforeach()
set(wanted "")
set(ordinal 1)
foreach(name IN LISTS expected_exports)
  list(APPEND wanted "${name}@${ordinal}")
  math(EXPR ordinal "${ordinal} + 1")
endforeach()
list(SORT found)
list(SORT wanted)
if(NOT found STREQUAL wanted)
  set(missing ${wanted})
  list(REMOVE_ITEM missing ${found})
  set(extra ${found})
  list(REMOVE_ITEM extra ${wanted})
  fail("exports differ (name@ordinal); missing: ${missing}; unexpected: ${extra}")
endif()

# Imports.
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${private}")
foreach(import IN LISTS imports)
  string(REGEX REPLACE "DLL Name: " "" dll "${import}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" dll)
  if(NOT dll IN_LIST system_dlls)
    fail("imports from ${dll}, which is not a system DLL")
  endif()
endforeach()

# The shared section: its flags line follows the line with its name.
if(NOT headers MATCHES "\\.shared[^\n]*\n[^\n]*DATA, SHARED")
  fail("no .shared data section mapped shared")
elseif(headers MATCHES "\\.shared[^\n]*\n[^\n]*READONLY")
  fail(".shared is read-only")
endif()

if(failures)
  message(FATAL_ERROR "s120.dll image check failed:\n${failures}")
endif()
list(LENGTH found count)
message(STATUS "s120.dll: PE32 i386, ${count} exports at ordinals 1-${count}, system imports only, shared section present")

# Checks that the shared library exports exactly the driver's 26 functions.
execute_process(COMMAND nm -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(found "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
  list(APPEND found ${name})
endforeach()
list(SORT found)
set(expected
  CheckPushButton GetLightStatus GetScannerAbility GetScannerAbilityEx GetScannerStatus
  InitialButton InitializeDriver InitializeScanner LampOff LampOn ReadFlashRAMData
  ReadFlashRAMInfo ReadPushButton ReadScan ResetPushButton ResetScanner SendRawDataControl
  SetGammaTable SetMemberOfStructure SetModelNumber SetPowerSaveTime SetScanParameter
  ShadingCalibration StartScan StopScan TerminateDriver)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exported symbols differ.\nfound:    ${found}\nexpected: ${expected}")
endif()
message(STATUS "libs120 exports exactly the 26 driver functions")

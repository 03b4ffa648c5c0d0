# Runs a Qt Test program of a cross build under its emulator (Wine), with the log written to a file
# and printed here: run so, a Qt Test program for Windows writes nothing to the pipe ctest reads.
#   cmake -DEMULATOR=... -DPROGRAM=... -DLOG=... -P RunUnderEmulator.cmake
file(REMOVE "${LOG}")
execute_process(COMMAND ${EMULATOR} "${PROGRAM}" -o "${LOG},txt" RESULT_VARIABLE status)
if(EXISTS "${LOG}")
    file(READ "${LOG}" log)
    message("${log}")
endif()
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} ended with ${status}")
endif()

# Compresses IN into OUT as Debian wants manual pages and changelogs: best
# compression, no name or time stamp in the header, so builds are repeatable.
find_program(GZIP gzip REQUIRED)
execute_process(COMMAND ${GZIP} -9nc INPUT_FILE ${IN} OUTPUT_FILE ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip ${IN} failed")
endif()

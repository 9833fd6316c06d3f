# Turns one scdoc source into a gzip-compressed manual page:
#   cmake -DSCDOC=... -DSOURCE_DATE_EPOCH=... -DSOURCE=page.1.scd -DOUTPUT=page.1.gz -P render_page.cmake
set(ENV{SOURCE_DATE_EPOCH} ${SOURCE_DATE_EPOCH})
set(roff ${OUTPUT}.roff)
execute_process(COMMAND ${SCDOC} INPUT_FILE ${SOURCE} OUTPUT_FILE ${roff} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "scdoc could not read ${SOURCE}")
endif()
# -n leaves the file name and time out of the archive, -9 is what Debian expects of manual pages.
execute_process(COMMAND gzip -9 -n -c ${roff} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${roff}")
endif()
file(REMOVE ${roff})

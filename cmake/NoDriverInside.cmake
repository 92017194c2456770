# Fails when PROGRAM holds code of the driver core or the driver host: programs reach the driver
# only through its device file.   cmake -DNM=nm -DPROGRAM=path -P NoDriverInside.cmake
execute_process(COMMAND ${NM} -C ${PROGRAM} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${PROGRAM}")
endif()
string(REGEX MATCHALL "kv::(driver|host)::[^\n]*" inside "${symbols}")
list(LENGTH inside count)
if(count GREATER 0)
  list(GET inside 0 first)
  message(FATAL_ERROR "${PROGRAM} holds ${count} symbols of the driver or its host, e.g. ${first}")
endif()

# Runs `generate_backdrop --check` on copies of the backdrop with one byte changed and expects
# each to be refused, with exit status 1 and the right reason. Arguments: GENERATOR, DAMAGER (a
# program that writes a copy of a file with one byte replaced), SOURCE, WORK.
file(MAKE_DIRECTORY ${WORK})

# Triples: byte offset, new value, pattern the refusal must match.
set(cases
  0 88 "magic"                          # "XM"
  22 0 "height is 256"                  # low byte of 480
  28 4 "bits per pixel is 4"
  30 1 "compression is 1"               # run-length encoded
  46 255 "colours used is 511"            # 256 -> 0x1FF
  1078 7 "at pixel \\(0, 479\\).*the generator makes"  # bottom-left pixel, outside the text area
  170878 200 "pixel \\(200, 214\\) in the text area"   # rows are stored bottom-up
)

list(LENGTH cases count)
math(EXPR last "${count} / 3 - 1")
foreach(i RANGE ${last})
  math(EXPR at "${i} * 3")
  list(GET cases ${at} offset)
  math(EXPR at "${at} + 1")
  list(GET cases ${at} value)
  math(EXPR at "${at} + 1")
  list(GET cases ${at} expect)
  set(copy ${WORK}/damaged_${offset}.bmp)
  execute_process(COMMAND ${DAMAGER} --damage ${SOURCE} ${copy} ${offset} ${value} RESULT_VARIABLE made)
  if(NOT made EQUAL 0)
    message(SEND_ERROR "could not write ${copy}")
    continue()
  endif()
  execute_process(COMMAND ${GENERATOR} --check ${copy}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(STRIP "${err}" err)
  if(status EQUAL 0)
    message(SEND_ERROR "byte ${offset} = ${value}: --check accepted the damaged file")
  elseif(NOT status EQUAL 1)
    message(SEND_ERROR "byte ${offset} = ${value}: --check ended with '${status}', not 1: ${err}")
  elseif(NOT err MATCHES "${expect}")
    message(SEND_ERROR "byte ${offset} = ${value}: expected a reason matching '${expect}', got: ${err}")
  else()
    message(STATUS "byte ${offset} = ${value}: refused: ${err}")
  endif()
endforeach()

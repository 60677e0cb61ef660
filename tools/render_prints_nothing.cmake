# Runs the render tool on a photograph and checks what it prints: nothing on standard output and no engine
# diagnostic line ("Progress:", the decompositions' timings) on standard error, unless CRESTEL_TRACE asks for them.
# cmake -DTOOL=... -DPHOTO=... -DOUT=... -P render_prints_nothing.cmake
set(older_groups
  --groups OVExposureGroup,OVColorGroup,OVDetailGroup,OVTonalContrastGroup,OVTonalMapGroup,OVFinalTouchesGroup,OVFinalGroup
  --set OVDetailEffect_Strenght1=30 --set OVTonalContrastEffect_Highlights=40 --set OVTonalMapEffect_Overall_Amount=50)
set(diagnostics "Progress: |details all: |split_color_image_to_gray_details: ")

function(render trace expect_diagnostics)
  if(trace)
    set(ENV{CRESTEL_TRACE} 1)
  else()
    unset(ENV{CRESTEL_TRACE})
  endif()
  execute_process(COMMAND "${TOOL}" "${PHOTO}" "${OUT}" ${ARGN}
    RESULT_VARIABLE status OUTPUT_VARIABLE printed ERROR_VARIABLE logged)
  set(what "crestel_render ${ARGN} (CRESTEL_TRACE ${trace})")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${logged}")
  endif()
  if(NOT printed STREQUAL "")
    message(FATAL_ERROR "${what} printed on standard output:\n${printed}")
  endif()
  string(REGEX MATCH "${diagnostics}" found "${logged}")
  if(expect_diagnostics AND NOT found)
    message(FATAL_ERROR "${what} wrote no diagnostic line to standard error:\n${logged}")
  elseif(NOT expect_diagnostics AND found)
    message(FATAL_ERROR "${what} wrote diagnostic lines to standard error:\n${logged}")
  endif()
endfunction()

render(OFF OFF --stress)
render(OFF OFF ${older_groups})
render(ON ON ${older_groups})

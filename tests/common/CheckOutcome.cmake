# The outcome of one planted case of a check that the tests run as a script (the include check,
# the lock order check). include() it, then call, for each case:
#   tavrix_expect_check_outcome(<failures variable> <case name> <exit status> <output> <expected>)
# <expected> is what the check's message must say when it refuses the case, "" when it must
# accept it. A case that goes wrong appends a paragraph naming it to the failures variable, a
# plain string (the output may hold semicolons); the caller fails when the string is not empty.

function(tavrix_expect_check_outcome failures_var case result output expected)
  set(failure "")
  if(expected STREQUAL "")
    if(NOT result EQUAL 0)
      set(failure "${case}: the check refuses it, but it is allowed:\n${output}")
    endif()
  elseif(result EQUAL 0)
    set(failure "${case}: the check accepts it, but it must be refused")
  else()
    string(FIND "${output}" "${expected}" at)
    if(at EQUAL -1)
      set(failure "${case}: the check refuses it without saying \"${expected}\":\n${output}")
    endif()
  endif()
  if(NOT failure STREQUAL "")
    set(${failures_var} "${${failures_var}}${failure}\n" PARENT_SCOPE)
  endif()
endfunction()

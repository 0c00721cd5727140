# Time limits of the tests, given in seconds of an ordinary build. The sanitizers' builds run
# the same work several times slower, and a test that runs the virtual scanner at its real pace
# waits for the host as well, so their limits are scaled.
set(S120_TEST_TIME_SCALE 1)
if(S120_TSAN)
  set(S120_TEST_TIME_SCALE 4)
elseif(S120_SANITIZE)
  set(S120_TEST_TIME_SCALE 2)
endif()

# s120_timeout(<variable> <seconds>): <variable> = the limit for this build.
function(s120_timeout variable seconds)
  math(EXPR scaled "${seconds} * ${S120_TEST_TIME_SCALE}")
  set(${variable} ${scaled} PARENT_SCOPE)
endfunction()

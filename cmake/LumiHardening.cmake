# The hardening Debian 12 builds its packages with (dpkg-buildflags with hardening=+all): fortified libc
# calls, stack protector, stack-clash and control-flow protection, position-independent executables, and
# read-only relocations bound at load time. Every tree but the sanitizer one gets them, so the tests run
# the code that ships. ASan replaces the libc calls that _FORTIFY_SOURCE checks, and its reports come from
# its own checks, so the sanitizer (and fuzz) tree stays without them.
option(LUMI_HARDENING "Build with Debian's hardening flags (off in the sanitizer tree)" ON)

function(lumi_hardening_setup)
  if(NOT LUMI_HARDENING OR LUMI_SANITIZE)
    return()
  endif()
  # _FORTIFY_SOURCE needs the optimizer, and glibc warns (an error with -Werror) without it.
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE> $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  add_compile_options(-fstack-protector-strong -fstack-clash-protection -fcf-protection -Wformat
                      -Werror=format-security)
  add_link_options(-Wl,-z,relro -Wl,-z,now)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON PARENT_SCOPE)
endfunction()

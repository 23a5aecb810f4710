# LLVM's linker when the system has it: it links the test binaries and the
# libraries in a fraction of the time GNU ld takes (about 250 links per
# build, sanitizer builds included), with the same output. Without it the
# default linker is used.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" VELARO_HAVE_LLD)
if(VELARO_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

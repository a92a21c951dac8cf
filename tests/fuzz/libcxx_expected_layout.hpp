#pragma once
// Included first in every file of the fuzz build (scripts/test passes it in
// CMAKE_CXX_FLAGS). libc++ before 18 lets a std::expected keep its has-value
// flag in the tail padding of the value; copying a trivially copyable value
// with tail padding (WindowState) then overwrites the flag, and a valid result
// reads as an error (LLVM issue 68552). Without [[no_unique_address]] the flag
// has a place of its own. Every file of the build sees the same layout;
// libc++'s compiled part has none of these types.
// CMake's compiler check builds without libc++, where there is nothing to do.
#if __has_include(<__config>)
#include <__config>
#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 180000
#undef _LIBCPP_NO_UNIQUE_ADDRESS
#define _LIBCPP_NO_UNIQUE_ADDRESS
#endif
#endif

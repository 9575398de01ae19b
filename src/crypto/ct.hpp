// Declassification for the constant-time check. tests/ct runs the code that handles secret keys
// under valgrind memcheck with the secret bytes marked undefined, so that every branch and memory
// index that depends on them is reported. What is public by design (whether a key is valid, a
// public key) is declassified here before the code branches on it or hands it out. Without the
// check (VESK_CT_CHECK unset: no valgrind headers, or a Windows build) these do nothing, and under
// valgrind they only mark bytes defined.
#pragma once

#include <cstddef>
#include <type_traits>

#if VESK_CT_CHECK
#include <valgrind/memcheck.h>
#endif

namespace vesk::ct {

inline void declassify(const void* data, std::size_t size) {
#if VESK_CT_CHECK
    (void)VALGRIND_MAKE_MEM_DEFINED(data, size);
#else
    (void)data;
    (void)size;
#endif
}

template <class T>
    requires std::is_trivially_copyable_v<T>
void declassify(const T& value) {
    declassify(&value, sizeof value);
}

}  // namespace vesk::ct

// Stand-in for bionic's <sys/system_properties.h> on a glibc host: the one
// declaration and the one constant that platform/android.cpp uses, with
// bionic's names and signature.
#pragma once

#define PROP_VALUE_MAX 92

#ifdef __cplusplus
extern "C" {
#endif

// Copies the value of property `name` into `value` (PROP_VALUE_MAX bytes,
// terminated) and returns its length; an unset property gives 0 and "".
int __system_property_get(const char *name, char *value);

#ifdef __cplusplus
}
#endif

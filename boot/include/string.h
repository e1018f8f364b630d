/* The freestanding build's <string.h>: just what boot/libc.cpp provides. The
   LZMA SDK includes this for memcpy. */
#ifndef VELKARO_STRING_H
#define VELKARO_STRING_H
#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif
void* memcpy(void* dst, const void* src, size_t n);
void* memset(void* dst, int c, size_t n);
#ifdef __cplusplus
}
#endif
#endif

// Fixed-width integer names and class helpers shared by the whole library.
#ifndef BASE_BASICTYPES_H_
#define BASE_BASICTYPES_H_

#include <stddef.h>
#include <stdint.h>

typedef int8_t int8;
typedef uint8_t uint8;
typedef int16_t int16;
typedef uint16_t uint16;
typedef int32_t int32;
typedef uint32_t uint32;
typedef int64_t int64;
typedef uint64_t uint64;

// Makes a class neither copyable nor assignable; put it in the private section.
#define DISALLOW_COPY_AND_ASSIGN(TypeName) \
  TypeName(const TypeName&) = delete;      \
  void operator=(const TypeName&) = delete

#define VAROTABLE_ARRAYSIZE(a) (sizeof(a) / sizeof(*(a)))

#endif  // BASE_BASICTYPES_H_

// Basic types shared by every subsystem of the library.
//
// Widths are fixed where the records and byte formats fix them; every field
// that holds an address, a handle, a memory context or a thread id is
// pointer-sized, so the same records serve 32-bit ARM and a 64-bit host.
#pragma once

#include <cstddef>
#include <cstdint>

typedef int8_t MInt8;
typedef uint8_t MUInt8;
typedef int16_t MInt16;
typedef uint16_t MUInt16;
typedef int32_t MInt32;
typedef uint32_t MUInt32;
typedef int64_t MInt64;
typedef uint64_t MUInt64;
typedef int32_t MBool;
typedef uint8_t MByte;
typedef char MChar;
typedef uint16_t MWChar;  // one UTF-16 unit of the Basic Multilingual Plane
typedef void MVoid;
typedef void* MPVoid;
typedef void* MHandle;
typedef int32_t MRESULT;

// Memory context: 0 is the C heap, any other value the address of a pool
// header made by MMemMgrCreate.
typedef uintptr_t MMemContext;

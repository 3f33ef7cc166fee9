// SPDX-License-Identifier: MIT
/// @file
/// Compiler attributes shared by the public headers.
#ifndef VELMORA_ATTRIBUTES_H
#define VELMORA_ATTRIBUTES_H

/// Marks the few small operations that sit in the hottest loops of their
/// callers (the wire order, the crossing test) as always inlined: some
/// compilers judge them just too costly to inline on their own. Expands to
/// plain `inline` where the attribute is unknown.
#if defined(__GNUC__) || defined(__clang__)
#define VELMORA_HOT_INLINE __attribute__((always_inline)) inline
#else
#define VELMORA_HOT_INLINE inline
#endif

#endif  // VELMORA_ATTRIBUTES_H

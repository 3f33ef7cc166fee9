// SPDX-License-Identifier: MIT
// The check of arrays from elsewhere (checkChunks for a join's chunks,
// checkOne for one result): refused unless they are a tiling's.
#ifndef VELMORA_SRC_TILING_CHUNKCHECK_H
#define VELMORA_SRC_TILING_CHUNKCHECK_H

#include <string>
#include <vector>

#include "ChunkView.h"
#include "Tasks.h"

namespace Velmora::tiling_internal {

/// Refuses arrays that are not the array form of a tiling, so that a join
/// reads nothing out of range and joins nothing that no tiling gives.
///
/// Checks, for each chunk:
///   * the shapes, and that offsets start at 0, never decrease and end at
///     their arrays' lengths;
///   * that cells have positive components;
///   * that cell numbers, lists and positions name a cell or a wire that
///     exists;
///   * that each cell names each of its wires once, at least one of them in
///     the first list and one in another;
///   * that cells and wires name the same pairs both ways: compared by sums
///     of a 64-bit hash of the pairs on each side, keyed anew for every
///     call, so that a mismatch goes unseen with probability about 2^-64;
///   * that each wire's cells lie on one line, and its points, repeats left
///     out, are its cells' points in order;
/// and that the chunks' second and third lists have chunk 0's lengths, and
/// their first lists together at most 2,147,483,647 wires. That the cells of
/// a chunk are distinct is checked by `findShared`.
///
/// Throws ArraysRefusal naming the chunk and the part (`refuse`);
/// std::bad_alloc when storage runs out; std::system_error when no random
/// key can be drawn; what the executor throws.
/// Cost: linear in the arrays, plus a sort of the wires of each cell with
/// more than eight and, for each repeated point of a wire, a scan of that
/// wire's cells; through `workers`.
void checkChunks(const std::vector<ChunkView>& chunks, const Runner& workers);

/// The checks of `checkChunks` on one result, and that it holds no cell
/// twice (`findShared`), refusals reading "<where>: <part>: <what>"; on the
/// calling thread. With a `watch`, as the phase "check" of two steps (the
/// checks, then the cells' points), in pieces of at most kRowsPerPiece rows;
/// Cancelled once it has stopped.
void checkOne(const ChunkView& arrays, const std::string& where, Watch* watch = nullptr);

}  // namespace Velmora::tiling_internal

#endif  // VELMORA_SRC_TILING_CHUNKCHECK_H

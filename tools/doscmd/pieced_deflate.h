// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOSCMD_PIECED_DEFLATE_H_
#define ZIPLARK_DOSCMD_PIECED_DEFLATE_H_

#include <cstddef>
#include <cstdint>

// Large data is deflated on every core the process may use: cut into
// pieces of one fixed size, each deflated apart, and joined in order into
// one deflate stream. Every piece but the last ends its blocks on a byte
// boundary with no final block, so the joined stream reads as one; the
// bytes depend on the data and the level alone, never on the cores.
constexpr std::size_t DeflatePieceSize = std::size_t{512} << 10;

// Data from this size on is deflated in pieces: at two pieces and more the
// threads win back a slower level's time. Pieces of 512 KiB cost level 10
// 0.4 % more bytes than pieces of 1 MiB, and twice the cores for a file.
constexpr std::uint64_t PiecedDataThreshold = 2 * DeflatePieceSize;

// Huge data is deflated at no level above HugeDataLevel: at level 10 a GiB
// of text takes some 150 s of one core, at level 8 some 40 s, so that even
// with every core its time would outgrow what its bytes are worth.
constexpr std::uint64_t HugeDataThreshold = std::uint64_t{256} << 20;
constexpr int HugeDataLevel = 8;

// The level for data of that size deflated in pieces at the chosen level.
int PiecedLevelFor(int level, std::uint64_t size);

// The pieces deflate on one worker a core, at most MostDeflateWorkers, with
// one piece more than workers in memory: at level 10 and above each worker
// holds 6.9 MiB of match tables besides its piece, and 15 workers with
// their pieces stay within 120 MiB.
constexpr int MostDeflateWorkers = 15;

// The general-purpose bits 1 and 2 of streamed data, from its level: those
// that libzip's deflate gives the same level of zlib.
std::uint16_t StreamedSpeedBits(int level);

// The cores this process may run on, from its affinity mask; 1 when unknown.
int UsableCores();

struct PiecedDeflate;

// Starts the workers deflating the open file, read from where it stands to
// its end, at libdeflate's level; null when the memory is not there.
PiecedDeflate* StartPiecedDeflate(int descriptor, int level);

// The next stretch of the joined stream, valid until the next call: 1 with
// a stretch, 0 at the end, -1 when the file could not be read (its errno in
// readErrno) or memory ran out (readErrno 0).
int NextDeflatedStretch(PiecedDeflate& deflate, const unsigned char*& bytes, std::size_t& length,
                        int& readErrno);

// The CRC-32 and the length of what was deflated so far.
std::uint32_t PiecedCrc(const PiecedDeflate& deflate);
std::uint64_t PiecedLength(const PiecedDeflate& deflate);

// Stops the workers and frees everything.
void FinishPiecedDeflate(PiecedDeflate* deflate);

#endif  // ZIPLARK_DOSCMD_PIECED_DEFLATE_H_

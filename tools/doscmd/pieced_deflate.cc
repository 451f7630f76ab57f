// SPDX-License-Identifier: MIT
#include "doscmd/pieced_deflate.h"

#include <libdeflate.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "doscmd/byte_buffer.h"
#include "dosview/full_io.h"

namespace {

constexpr std::size_t StoredBlockLength = 65535;
// A piece stored as it is: its blocks' headers of 5 bytes each, and room
// for the empty stored block that ends a piece on a byte boundary.
constexpr std::size_t PieceOutputSize =
    DeflatePieceSize + 5 * (DeflatePieceSize / StoredBlockLength + 1) + 8;
constexpr std::size_t InflateScratchSize = std::size_t{32} << 10;

struct Piece {
  ByteBuffer input;
  std::size_t length = 0;
  ByteBuffer output;
  std::size_t outputLength = 0;
  std::uint64_t finalBit = 0;  // where the last block says it is the last
  unsigned unusedBits = 0;     // past the last block, in its last byte
  std::uint32_t crc = 0;
  bool done = false;
  bool failed = false;
};

}  // namespace

struct PiecedDeflate {
  int descriptor = -1;
  int level = 0;
  std::vector<Piece> window;  // piece k lives in window[k % size]
  std::vector<std::thread> workers;
  std::mutex lock;
  std::condition_variable queuedOrStopped;
  std::condition_variable finished;
  std::uint64_t queued = 0;   // pieces read
  std::uint64_t taken = 0;    // pieces a worker took
  std::uint64_t emitted = 0;  // pieces handed on
  bool stopping = false;
  bool inputEnded = false;
  bool streamEnded = false;
  std::uint32_t crc = 0;
  std::uint64_t length = 0;
};

namespace {

// Where the last block of a piece's deflate stream begins and how many bits
// of its last byte are left over, found by inflating it block by block:
// zlib stops after each block, before it drops the bits left over.
bool FindLastBlock(z_stream& inflater, unsigned char* scratch, Piece& piece) {
  if (inflateReset(&inflater) != Z_OK) return false;
  inflater.next_in = piece.output.bytes;
  inflater.avail_in = static_cast<uInt>(piece.outputLength);
  std::uint64_t blockStart = 0;
  bool lastEnded = false;
  for (;;) {
    inflater.next_out = scratch;
    inflater.avail_out = InflateScratchSize;
    const int status = inflate(&inflater, Z_BLOCK);
    if (status == Z_STREAM_END) {
      piece.finalBit = blockStart;
      return lastEnded && inflater.total_in == piece.outputLength;
    }
    if (status != Z_OK) return false;
    const unsigned bits = static_cast<unsigned>(inflater.data_type) & 63;
    const bool atBoundary = (inflater.data_type & 128) != 0;
    const bool inLast = (inflater.data_type & 64) != 0;
    if (atBoundary && !inLast) blockStart = std::uint64_t{inflater.total_in} * 8 - bits;
    if (atBoundary && inLast) {
      if (bits >= 8) return false;
      piece.unusedBits = bits;
      lastEnded = true;
    }
  }
}

// The piece in stored blocks, for data that deflate made no smaller.
void StorePiece(Piece& piece) {
  unsigned char* out = piece.output.bytes;
  std::size_t at = 0;
  for (std::size_t from = 0; from < piece.length;) {
    const std::size_t count =
        piece.length - from < StoredBlockLength ? piece.length - from : StoredBlockLength;
    const bool last = from + count == piece.length;
    if (last) piece.finalBit = std::uint64_t{at} * 8;
    out[at] = last ? 1 : 0;
    out[at + 1] = static_cast<unsigned char>(count);
    out[at + 2] = static_cast<unsigned char>(count >> 8);
    out[at + 3] = static_cast<unsigned char>(~count);
    out[at + 4] = static_cast<unsigned char>(~count >> 8);
    std::memcpy(out + at + 5, piece.input.bytes + from, count);
    at += 5 + count;
    from += count;
  }
  piece.outputLength = at;
  piece.unusedBits = 0;
}

void DeflatePiece(libdeflate_compressor* compressor, z_stream& inflater, unsigned char* scratch,
                  Piece& piece) {
  piece.crc = static_cast<std::uint32_t>(libdeflate_crc32(0, piece.input.bytes, piece.length));
  if (piece.output.bytes == nullptr && !piece.output.Allocate(PieceOutputSize)) {
    piece.failed = true;
    return;
  }
  piece.outputLength = libdeflate_deflate_compress(compressor, piece.input.bytes, piece.length,
                                                   piece.output.bytes, piece.length);
  if (piece.outputLength == 0 || !FindLastBlock(inflater, scratch, piece)) StorePiece(piece);
}

void RunWorker(PiecedDeflate& deflate) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(deflate.level);
  z_stream inflater{};
  const bool inflating = inflateInit2(&inflater, -MAX_WBITS) == Z_OK;
  ByteBuffer scratch;
  const bool ready = compressor != nullptr && inflating && scratch.Allocate(InflateScratchSize);
  std::unique_lock<std::mutex> held(deflate.lock);
  for (;;) {
    deflate.queuedOrStopped.wait(
        held, [&] { return deflate.stopping || deflate.taken < deflate.queued; });
    if (deflate.stopping) break;
    Piece& piece = deflate.window[deflate.taken++ % deflate.window.size()];
    held.unlock();
    if (ready) {
      DeflatePiece(compressor, inflater, scratch.bytes, piece);
    } else {
      piece.failed = true;
    }
    held.lock();
    piece.done = true;
    deflate.finished.notify_all();
  }
  held.unlock();
  if (inflating) inflateEnd(&inflater);
  libdeflate_free_compressor(compressor);
}

// Reads the next piece into its slot: its length, 0 at the end, -1 on a failure.
long ReadPiece(PiecedDeflate& deflate, Piece& piece, int& readErrno) {
  if (piece.input.bytes == nullptr && !piece.input.Allocate(DeflatePieceSize)) {
    readErrno = 0;
    return -1;
  }
  const ssize_t got = ReadFully(deflate.descriptor, piece.input.bytes, DeflatePieceSize);
  if (got < 0) {
    readErrno = errno;
    return -1;
  }
  piece.length = static_cast<std::size_t>(got);
  return static_cast<long>(got);
}

// Reads ahead while the window has room. A piece is handed on only once the
// one after it was read or the input ended, so that whether it is the last
// never depends on how far the workers have got.
bool FillWindow(PiecedDeflate& deflate, int& readErrno) {
  while (!deflate.inputEnded && deflate.queued - deflate.emitted < deflate.window.size()) {
    Piece& piece = deflate.window[deflate.queued % deflate.window.size()];
    const long got = ReadPiece(deflate, piece, readErrno);
    if (got < 0) return false;
    if (got == 0) {
      deflate.inputEnded = true;
      break;
    }
    if (static_cast<std::size_t>(got) < DeflatePieceSize) deflate.inputEnded = true;
    std::lock_guard<std::mutex> held(deflate.lock);
    piece.done = false;
    piece.failed = false;
    ++deflate.queued;
    deflate.queuedOrStopped.notify_one();
  }
  return true;
}

// Turns the piece's last block into one that is not the last, then ends it
// on a byte boundary with an empty stored block where bits are left over:
// its 3 header bits go into them, or begin the next byte.
void MakeJoinable(Piece& piece) {
  piece.output.bytes[piece.finalBit / 8] &=
      static_cast<unsigned char>(~(1u << (piece.finalBit % 8)));
  if (piece.unusedBits == 0) return;
  unsigned char* end = piece.output.bytes + piece.outputLength;
  end[-1] &= static_cast<unsigned char>(0xff >> piece.unusedBits);
  std::size_t added = 0;
  if (piece.unusedBits < 3) end[added++] = 0;
  const unsigned char emptyStored[] = {0x00, 0x00, 0xff, 0xff};
  std::memcpy(end + added, emptyStored, sizeof emptyStored);
  piece.outputLength += added + sizeof emptyStored;
}

}  // namespace

std::uint16_t StreamedSpeedBits(int level) {
  if (level < 3) return 0x0004;
  if (level > 7) return 0x0002;
  return 0;
}

int PiecedLevelFor(int level, std::uint64_t size) {
  return size >= HugeDataThreshold && level > HugeDataLevel ? HugeDataLevel : level;
}

int UsableCores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof cores, &cores) != 0) return 1;
  const int count = CPU_COUNT(&cores);
  return count > 0 ? count : 1;
}

PiecedDeflate* StartPiecedDeflate(int descriptor, int level) {
  auto* deflate = new (std::nothrow) PiecedDeflate;
  if (deflate == nullptr) return nullptr;
  deflate->descriptor = descriptor;
  deflate->level = level;
  const int cores = UsableCores();
  const int workers = cores < MostDeflateWorkers ? cores : MostDeflateWorkers;
  deflate->window.resize(static_cast<std::size_t>(workers) + 1);
  deflate->workers.reserve(static_cast<std::size_t>(workers));
  // Signals stay the main thread's, whose handlers and waits expect them.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  for (int index = 0; index < workers; ++index) {
    deflate->workers.emplace_back(RunWorker, std::ref(*deflate));
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return deflate;
}

int NextDeflatedStretch(PiecedDeflate& deflate, const unsigned char*& bytes, std::size_t& length,
                        int& readErrno) {
  if (deflate.streamEnded) return 0;
  if (!FillWindow(deflate, readErrno)) return -1;
  if (deflate.emitted == deflate.queued) {
    // Empty input: one empty final block of fixed codes.
    static const unsigned char emptyFinal[] = {0x03, 0x00};
    deflate.streamEnded = true;
    bytes = emptyFinal;
    length = sizeof emptyFinal;
    return 1;
  }
  Piece& piece = deflate.window[deflate.emitted % deflate.window.size()];
  {
    std::unique_lock<std::mutex> held(deflate.lock);
    deflate.finished.wait(held, [&] { return piece.done; });
  }
  if (piece.failed) {
    readErrno = 0;
    return -1;
  }
  const bool last = deflate.inputEnded && deflate.emitted + 1 == deflate.queued;
  if (last) {
    deflate.streamEnded = true;
  } else {
    MakeJoinable(piece);
  }
  deflate.crc = static_cast<std::uint32_t>(
      crc32_combine(deflate.crc, piece.crc, static_cast<z_off_t>(piece.length)));
  deflate.length += piece.length;
  ++deflate.emitted;
  bytes = piece.output.bytes;
  length = piece.outputLength;
  return 1;
}

std::uint32_t PiecedCrc(const PiecedDeflate& deflate) {
  return deflate.crc;
}

std::uint64_t PiecedLength(const PiecedDeflate& deflate) {
  return deflate.length;
}

void FinishPiecedDeflate(PiecedDeflate* deflate) {
  if (deflate == nullptr) return;
  {
    std::lock_guard<std::mutex> held(deflate->lock);
    deflate->stopping = true;
  }
  deflate->queuedOrStopped.notify_all();
  for (std::thread& worker : deflate->workers) worker.join();
  delete deflate;
}

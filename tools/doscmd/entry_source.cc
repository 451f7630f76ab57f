/*
 * Presents an EntrySource to libzip as a data source, through one callback that dispatches
 * libzip's commands. Data comes from one of three places: the bytes held in memory, the file read
 * as it is, or the joined output of a pieced deflate. Opening sets up the descriptor and the
 * deflate, reading advances the offset and the current stretch, and closing releases both. Size
 * and CRC-32 of a deflated stream are final only when its last stretch has been read, so what a
 * status query reports changes then.
 */
#include "doscmd/entry_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr std::uint16_t DeflateSpeedBits = 0x0006;

// Only the first error is kept in readErrno, and never as 0, so a nonzero value there reliably
// marks an entry that could not be read.
zip_int64_t Fail(EntrySource& entry, int zipError, int systemError) {
  if (entry.readErrno == 0) entry.readErrno = systemError == 0 ? EIO : systemError;
  zip_error_set(&entry.error, zipError, systemError);
  return -1;
}

// Leaves readErrno alone, so lack of memory is not mistaken for an unreadable file.
zip_int64_t OutOfMemory(EntrySource& entry) {
  zip_error_set(&entry.error, ZIP_ER_MEMORY, 0);
  return -1;
}

zip_int64_t OpenEntry(EntrySource& entry) {
  entry.offset = 0;
  if (!entry.streamed) return 0;
  entry.descriptor = open(entry.hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (entry.descriptor < 0) return Fail(entry, ZIP_ER_OPEN, errno);
  if (entry.deflatesStream) {
    entry.deflate = StartPiecedDeflate(entry.descriptor, entry.streamLevel);
    if (entry.deflate == nullptr) return OutOfMemory(entry);
  }
  return 0;
}

// Streamed data as the pieces' joined deflate stream comes out.
zip_int64_t ReadDeflatedEntry(EntrySource& entry, unsigned char* data, zip_uint64_t length) {
  zip_uint64_t given = 0;
  // Fills the caller's buffer across stretch borders: with 100 bytes asked and 30 left in the
  // stretch, it copies 30, fetches the next stretch and takes up to 70 from that.
  while (given < length) {
    if (entry.stretchLeft == 0) {
      int readErrno = 0;
      const int next =
          NextDeflatedStretch(*entry.deflate, entry.stretch, entry.stretchLeft, readErrno);
      if (next < 0)
        return readErrno != 0 ? Fail(entry, ZIP_ER_READ, readErrno) : OutOfMemory(entry);
      if (next == 0) {
        // The size found earlier gives way to the length actually deflated, which can differ if
        // the file changed in between.
        entry.size = PiecedLength(*entry.deflate);
        entry.crc = PiecedCrc(*entry.deflate);
        entry.streamEnded = true;
        break;
      }
    }
    const zip_uint64_t count =
        length - given < entry.stretchLeft ? length - given : entry.stretchLeft;
    std::memcpy(data + given, entry.stretch, count);
    // The stretch is used up in place; what the caller had no room for waits here for the next
    // read.
    entry.stretch += count;
    entry.stretchLeft -= count;
    given += count;
  }
  entry.offset += given;
  return static_cast<zip_int64_t>(given);
}

zip_int64_t ReadEntry(EntrySource& entry, void* data, zip_uint64_t length) {
  if (!entry.streamed) {
    // At the end of the held data this is 0, and a count of 0 tells libzip that the data is over.
    const zip_uint64_t left = entry.dataLength - entry.offset;
    const zip_uint64_t count = length < left ? length : left;
    std::memcpy(data, entry.data.bytes + entry.offset, count);
    entry.offset += count;
    return static_cast<zip_int64_t>(count);
  }
  if (entry.deflate != nullptr)
    return ReadDeflatedEntry(entry, static_cast<unsigned char*>(data), length);
  // A short count is passed on as it is, since libzip asks again until it gets 0.
  ssize_t got;
  do {
    got = read(entry.descriptor, data, length);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return Fail(entry, ZIP_ER_READ, errno);
  entry.offset += static_cast<zip_uint64_t>(got);
  return got;
}

zip_int64_t StatEntry(EntrySource& entry, void* data, zip_uint64_t length) {
  zip_stat_t* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &entry.error);
  if (stat == nullptr) return -1;
  zip_stat_init(stat);
  stat->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD;
  stat->size = entry.size;
  // Naming deflate as the method tells libzip that the bytes are compressed already, so it need
  // not compress them itself.
  stat->comp_method = entry.streamed && entry.deflatesStream ? ZIP_CM_DEFLATE : entry.method;
  // Held data has its compressed size and CRC-32 from the start. A deflated stream gains its
  // CRC-32 once it has ended; a stream read as it is never states one here.
  if (!entry.streamed) {
    stat->valid |= ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC;
    stat->comp_size = entry.dataLength;
    stat->crc = entry.crc;
  } else if (entry.streamEnded) {
    stat->valid |= ZIP_STAT_CRC;
    stat->crc = entry.crc;
  }
  return sizeof(*stat);
}

zip_int64_t DescribeEntry(EntrySource& entry, void* data, zip_uint64_t length) {
  zip_file_attributes_t* attributes =
      ZIP_SOURCE_GET_ARGS(zip_file_attributes_t, data, length, &entry.error);
  if (attributes == nullptr) return -1;
  attributes->valid |=
      ZIP_FILE_ATTRIBUTES_HOST_SYSTEM | ZIP_FILE_ATTRIBUTES_EXTERNAL_FILE_ATTRIBUTES;
  attributes->host_system = ZIP_OPSYS_DOS;
  attributes->external_file_attributes = entry.attributes;
  attributes->valid |= ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS;
  // Only the bits in the mask are set from here; the other flags stay with libzip. Stored data
  // gets 0 for them, as it has no deflate speed.
  attributes->general_purpose_bit_mask = DeflateSpeedBits;
  if (entry.streamed) {
    attributes->general_purpose_bit_flags =
        entry.deflatesStream ? StreamedSpeedBits(entry.streamLevel) : 0;
  } else {
    attributes->general_purpose_bit_flags = entry.method == ZIP_CM_DEFLATE ? entry.deflateFlags : 0;
  }
  return sizeof(*attributes);
}

zip_int64_t EntryCallback(void* userdata, void* data, zip_uint64_t length,
                          zip_source_cmd_t command) {
  EntrySource& entry = *static_cast<EntrySource*>(userdata);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      return OpenEntry(entry);
    case ZIP_SOURCE_READ:
      return ReadEntry(entry, data, length);
    case ZIP_SOURCE_CLOSE:
      // The deflate was started on this descriptor, so it is finished before the descriptor is
      // closed. The fields are reset so that a second close finds nothing left to close.
      FinishPiecedDeflate(entry.deflate);
      entry.deflate = nullptr;
      entry.stretchLeft = 0;
      if (entry.descriptor >= 0) close(entry.descriptor);
      entry.descriptor = -1;
      return 0;
    case ZIP_SOURCE_STAT:
      return StatEntry(entry, data, length);
    case ZIP_SOURCE_GET_FILE_ATTRIBUTES:
      return DescribeEntry(entry, data, length);
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&entry.error, data, length);
    case ZIP_SOURCE_FREE:
      // The entry belongs to the caller, so there is nothing to free.
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      // A command added to this switch must be listed here too, or libzip will not know of it; -1
      // ends the list.
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_GET_FILE_ATTRIBUTES,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS,
                                            -1);
    default:
      zip_error_set(&entry.error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

}  // namespace

// The source keeps only a pointer to the entry, which therefore must stay in place and outlive the
// source.
zip_source_t* CreateEntrySource(EntrySource& entry, zip_error_t* error) {
  return zip_source_function_create(EntryCallback, &entry, error);
}

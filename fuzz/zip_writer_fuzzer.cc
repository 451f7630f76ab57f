// SPDX-License-Identifier: MIT
// The writer of new archives on any files: held in memory, stored or
// deflated, or streamed from a file at any zlib level. The archive it makes
// has the plain layout, and libzip, a reader of its own, finds every file
// back in order: its name, its bytes, its DOS attributes.
//
// The input is a run of files, each a mode byte, an attribute byte, a name
// length byte, the name, a two-byte length and the bytes, as far as the
// input goes.

#include <libdeflate.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "doscmd/archive_layout.h"
#include "doscmd/zip_writer.h"
#include "fuzz_check.h"

namespace {

constexpr std::size_t MostFiles = 12;

enum class Packing { HeldStored, HeldDeflated, Streamed };

struct InputFile {
  Packing packing = Packing::HeldStored;
  int level = 0;  // libdeflate's for held data, zlib's for streamed
  std::uint8_t attributes = 0;
  std::string name;
  std::string content;
};

struct InputReader {
  std::string_view rest;
  std::uint8_t Byte() {
    if (rest.empty()) return 0;
    const auto byte = static_cast<std::uint8_t>(rest.front());
    rest.remove_prefix(1);
    return byte;
  }
  std::string Bytes(std::size_t length) {
    const std::string_view taken = rest.substr(0, length);
    rest.remove_prefix(taken.size());
    return std::string(taken);
  }
};

std::vector<InputFile> ReadFiles(std::string_view input) {
  InputReader reader{input};
  std::vector<InputFile> files;
  while (!reader.rest.empty() && files.size() < MostFiles) {
    InputFile file;
    const std::uint8_t mode = reader.Byte();
    file.packing = static_cast<Packing>(mode % 3);
    file.level = file.packing == Packing::Streamed ? mode / 3 % 10 : 1 + mode / 3 % 12;
    file.attributes = reader.Byte();
    // Each name its own, as in a directory, behind the file's number: libzip
    // refuses two entries of one name, and reads a CP437 name and its UTF-8
    // spelling as one. A DOS name holds no control character, so none of the
    // format's signatures: the last name, right before the end record, could
    // otherwise pass for a ZIP64 locator.
    file.name = std::to_string(files.size()) + "-" + reader.Bytes(reader.Byte() % 64);
    for (char& c : file.name) {
      if (static_cast<unsigned char>(c) < 0x20) c = '_';
    }
    const std::size_t length = reader.Byte() | static_cast<std::size_t>(reader.Byte()) << 8;
    file.content = reader.Bytes(length);
    files.push_back(file);
  }
  return files;
}

int MemoryFile(std::string_view content) {
  const int descriptor = memfd_create("zip-writer-fuzz", MFD_CLOEXEC);
  REQUIRE(descriptor >= 0);
  REQUIRE(write(descriptor, content.data(), content.size()) ==
          static_cast<ssize_t>(content.size()));
  REQUIRE(lseek(descriptor, 0, SEEK_SET) == 0);
  return descriptor;
}

ZipEntryHeader HeaderOf(const InputFile& file) {
  ZipEntryHeader header;
  header.name = file.name;
  header.dosTime = 0x6000;
  header.dosDate = 0x5821;
  header.attributes = file.attributes;
  return header;
}

void WriteHeld(ZipWriter& writer, const InputFile& file) {
  ZipEntryHeader header = HeaderOf(file);
  const auto* raw = reinterpret_cast<const unsigned char*>(file.content.data());
  header.crc = static_cast<std::uint32_t>(crc32(0, raw, static_cast<uInt>(file.content.size())));
  header.size = file.content.size();
  std::vector<unsigned char> packed(raw, raw + file.content.size());
  if (file.packing == Packing::HeldDeflated) {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(file.level);
    REQUIRE(compressor != nullptr);
    packed.resize(libdeflate_deflate_compress_bound(compressor, file.content.size()));
    packed.resize(libdeflate_deflate_compress(compressor, raw, file.content.size(), packed.data(),
                                              packed.size()));
    libdeflate_free_compressor(compressor);
    REQUIRE(!packed.empty());
    header.method = DeflateMethod;
  }
  header.packedSize = packed.size();
  REQUIRE(WriteEntry(writer, header, packed.data()));
}

void WriteStreamed(ZipWriter& writer, const InputFile& file) {
  ZipEntryHeader header = HeaderOf(file);
  const int source = MemoryFile(file.content);
  int readErrno = 0;
  REQUIRE(StreamEntry(writer, header, source, file.level, readErrno));
  REQUIRE(readErrno == 0);
  REQUIRE(header.size == file.content.size());
  close(source);
}

std::string ReadAll(int descriptor, std::uint64_t size) {
  std::string bytes(size, '\0');
  REQUIRE(pread(descriptor, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(size));
  return bytes;
}

void CheckReadBack(const std::string& archive, const std::vector<InputFile>& files) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  REQUIRE(source != nullptr);
  zip_t* zip = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  REQUIRE(zip != nullptr);
  REQUIRE(zip_get_num_entries(zip, 0) == static_cast<zip_int64_t>(files.size()));
  for (std::size_t index = 0; index < files.size(); ++index) {
    const char* name = zip_get_name(zip, index, ZIP_FL_ENC_RAW);
    REQUIRE(name != nullptr && name == files[index].name);
    zip_uint8_t system = 0xFF;
    zip_uint32_t attributes = 0;
    REQUIRE(zip_file_get_external_attributes(zip, index, 0, &system, &attributes) == 0);
    REQUIRE(system == ZIP_OPSYS_DOS && attributes == files[index].attributes);
    zip_file_t* entry = zip_fopen_index(zip, index, 0);
    REQUIRE(entry != nullptr);
    // One byte more than the file has, so that a longer entry shows.
    std::string content(files[index].content.size() + 1, '\0');
    const zip_int64_t got = zip_fread(entry, content.data(), content.size());
    REQUIRE(got == static_cast<zip_int64_t>(files[index].content.size()));
    content.resize(static_cast<std::size_t>(got));
    REQUIRE(content == files[index].content);
    // The entry's CRC is checked at its end.
    char beyond = 0;
    REQUIRE(zip_fread(entry, &beyond, 1) == 0);
    REQUIRE(zip_fclose(entry) == 0);
  }
  zip_discard(zip);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<InputFile> files =
      ReadFiles(std::string_view(reinterpret_cast<const char*>(data), size));
  ZipWriter writer;
  writer.descriptor = MemoryFile("");
  for (const InputFile& file : files) {
    if (file.packing == Packing::Streamed) {
      WriteStreamed(writer, file);
    } else {
      WriteHeld(writer, file);
    }
  }
  REQUIRE(FinishZip(writer));
  PlainLayout layout;
  REQUIRE(ReadPlainLayout(writer.descriptor, writer.offset, layout));
  REQUIRE(layout.entries == files.size());
  CheckReadBack(ReadAll(writer.descriptor, writer.offset), files);
  close(writer.descriptor);
  return 0;
}

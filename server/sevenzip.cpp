/*
 * Finds one file in a 7z package, or counts the package's entries, by walking the entry headers
 * from the start on each call. The package's descriptor is kept between calls, but the libarchive
 * reader is not, since it only moves forward. An extracted file is collected in the reader's
 * output buffer, which the next extraction overwrites.
 */
#include "server/sevenzip.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr size_t kReadBlock = 16384;
// A file inside a package larger than this is not read into memory.
constexpr int64_t kMaxExtracted = 64 << 20;

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

// A fresh libarchive reader over the open package, from its start.
ArchivePtr OpenPackage(int fd) {
  // An earlier call leaves the shared descriptor's offset wherever its reading ended. Freeing a
  // libarchive reader does not close a descriptor opened this way, so it can be used again.
  if (lseek(fd, 0, SEEK_SET) != 0) return nullptr;
  ArchivePtr a(archive_read_new());
  if (!a) return nullptr;
  archive_read_support_format_7zip(a.get());
  if (archive_read_open_fd(a.get(), fd, kReadBlock) != ARCHIVE_OK) return nullptr;
  return a;
}

void Release(SevenZipReader* reader) {
  reader->output.clear();
  reader->archive.Reset();
  reader->path.clear();
}

bool ReadEntry(archive* a, archive_entry* entry, std::vector<char>* out) {
  // The declared size only serves to refuse early and to reserve memory; an unset size counts as
  // 0. The loop checks the limit again on the bytes really unpacked, so exactly 64 MiB passes and
  // one byte more fails.
  int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
  if (size < 0 || size > kMaxExtracted) return false;
  out->clear();
  out->reserve(static_cast<size_t>(size));
  char block[kReadBlock];
  for (;;) {
    la_ssize_t n = archive_read_data(a, block, sizeof block);
    if (n < 0) return false;
    if (n == 0) return true;
    if (static_cast<int64_t>(out->size()) + n > kMaxExtracted) return false;
    out->insert(out->end(), block, block + n);
  }
}

}  // namespace

std::unique_ptr<SevenZipReader> Create7zReader() { return std::make_unique<SevenZipReader>(); }

void Free7zReader(std::unique_ptr<SevenZipReader> reader) {
  if (reader) Release(reader.get());
}

int64_t Extract7zFile(SevenZipReader* reader, const char* archivePath, const char* fileName, const char** data) {
  if (!reader) return -1;
  if (!archivePath) {
    Release(reader);
    return -1;
  }
  if (!reader->archive.IsOpen() || reader->path != archivePath) {
    CFd fd(open(archivePath, O_RDONLY | O_CLOEXEC));
    if (!fd.IsOpen()) return -1;
    Release(reader);
    reader->archive = std::move(fd);
    reader->path = archivePath;
  }
  ArchivePtr a = OpenPackage(reader->archive.Get());
  if (!a) {
    // Forgetting the package makes the next call open the path afresh.
    Release(reader);
    return -1;
  }
  archive_entry* entry = nullptr;
  int64_t entries = 0;
  int rc;
  // A warning still delivers a usable header, so the walk goes on; folders count as entries too.
  while ((rc = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK || rc == ARCHIVE_WARN) {
    ++entries;
    if (!fileName) {
      archive_read_data_skip(a.get());
      continue;
    }
    if (archive_entry_filetype(entry) == AE_IFDIR) continue;
    const char* name = archive_entry_pathname(entry);
    // The data of a passed-over entry needs no explicit skip, as reading the next header does
    // that.
    if (!name || strcmp(name, fileName) != 0) continue;
    if (!ReadEntry(a.get(), entry, &reader->output)) return -1;
    if (data) *data = reader->output.data();
    // An empty file gives 0, distinct from the -1 of a failure, and its data pointer may be null.
    return static_cast<int64_t>(reader->output.size());
  }
  if (rc != ARCHIVE_EOF) return -1;
  return fileName ? -1 : entries;
}

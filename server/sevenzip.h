// The reader of ".7z" extension packages, on Debian's libarchive.
//
// A reader keeps the package it last opened (its descriptor and path) and
// the block of the last file it extracted. Extract7zFile with the same
// package path reuses the open file; another path opens that package first
// and only then lets the previous one go, so a failure keeps nothing half
// open. The data handed out stays the reader's until its next call or until
// it is freed.
//
// A reader is used by one thread at a time; readers share nothing.
#pragma once

#include "platform/socket.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct SevenZipReader {
  CFd archive;               // the open package
  std::string path;          // its path
  std::vector<char> output;  // the last extracted file
};

std::unique_ptr<SevenZipReader> Create7zReader();
// Lets the open package and the cached data go with the reader.
void Free7zReader(std::unique_ptr<SevenZipReader> reader);
// The size of the package's first file (not a folder) named exactly
// fileName, with *data pointing at its bytes; with a null fileName the
// number of entries in the package. -1 when the package cannot be opened
// or read, or holds no such file; a null archivePath only releases the open
// package and returns -1.
int64_t Extract7zFile(SevenZipReader* reader, const char* archivePath, const char* fileName, const char** data);

// border_table_writer: writes a sorted-table file with leveldb's TableBuilder,
// for tests and the demo.
//
//   border_table_writer OUTPUT [--compression=snappy|none] [--hashed] [--block_size=N] < PAIRS
//
// PAIRS holds one "key<TAB>value" line per entry. With --hashed each key is
// stored as its 8-byte digest, as the library looks it up in hashed mode.
#include <stdio.h>
#include <stdlib.h>

#include <iostream>
#include <map>
#include <memory>
#include <string>

#include "jni/border_table/murmur_hash.h"
#include "leveldb/env.h"
#include "leveldb/options.h"
#include "leveldb/table_builder.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr,
            "usage: %s OUTPUT [--compression=snappy|none] [--hashed] [--block_size=N] < PAIRS\n",
            argv[0]);
    return 2;
  }
  leveldb::Options options;
  bool hashed = false;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--compression=snappy") {
      options.compression = leveldb::kSnappyCompression;
    } else if (arg == "--compression=none") {
      options.compression = leveldb::kNoCompression;
    } else if (arg == "--hashed") {
      hashed = true;
    } else if (arg.rfind("--block_size=", 0) == 0) {
      options.block_size = static_cast<size_t>(strtoul(arg.c_str() + 13, nullptr, 10));
      if (options.block_size == 0) {
        fprintf(stderr, "bad block size: %s\n", arg.c_str());
        return 2;
      }
    } else {
      fprintf(stderr, "unknown argument: %s\n", arg.c_str());
      return 2;
    }
  }
  // TableBuilder needs its keys in order.
  std::map<std::string, std::string> entries;
  std::string line;
  int number = 0;
  while (std::getline(std::cin, line)) {
    ++number;
    if (line.empty()) continue;
    size_t tab = line.find('\t');
    if (tab == std::string::npos) {
      fprintf(stderr, "line %d: no tab between key and value\n", number);
      return 1;
    }
    std::string key = line.substr(0, tab);
    if (hashed) key = border_table::HashedKey(key.data(), key.size());
    if (!entries.emplace(key, line.substr(tab + 1)).second) {
      fprintf(stderr, "line %d: key given twice\n", number);
      return 1;
    }
  }
  leveldb::WritableFile* raw = nullptr;
  leveldb::Status s = leveldb::Env::Default()->NewWritableFile(argv[1], &raw);
  if (!s.ok()) {
    fprintf(stderr, "%s\n", s.ToString().c_str());
    return 1;
  }
  std::unique_ptr<leveldb::WritableFile> file(raw);
  leveldb::TableBuilder builder(options, file.get());
  for (const auto& [key, value] : entries) builder.Add(key, value);
  s = builder.Finish();
  if (s.ok()) s = file->Sync();
  if (s.ok()) s = file->Close();
  if (!s.ok()) {
    fprintf(stderr, "%s\n", s.ToString().c_str());
    return 1;
  }
  return 0;
}

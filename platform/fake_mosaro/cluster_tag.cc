/*
 * Turns the text header of a program binary into a ClusterTag. ParseClusterTag checks the magic
 * line, then cuts the bytes at newlines and passes each line through SplitWords and ParseLine
 * until the line "end". Results gather in a local tag that moves to the caller only at the end, so
 * a failure leaves the caller's tag untouched.
 */
#include "platform/fake_mosaro/cluster_tag.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/logging.h"

namespace platform {
namespace {

constexpr char kMagic[] = "CALYRA-CLUSTER 1\n";

// Blank-separated words of one line; a line with two blanks in a row, a
// leading or trailing blank, or a control character is malformed.
bool SplitWords(const std::string& line, std::vector<std::string>* words) {
  words->clear();
  std::string word;
  for (char c : line) {
    if (c == ' ') {
      if (word.empty()) return false;
      words->push_back(word);
      word.clear();
    } else if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7e) {
      return false;
    } else {
      word += c;
    }
  }
  // An empty line fails here as well, so ParseLine may read w[0] without checking the size.
  if (word.empty()) return false;
  words->push_back(word);
  return true;
}

// Accepts plain decimal digits only, refusing the signs and blanks that strtoll would take. An
// int64_t has at most 19 digits, yet 9999999999999999999 also has 19, so overflow is still caught
// through errno. The output is written only on success.
bool ParseNumber(const std::string& text, int64_t min, int64_t max, int64_t* out) {
  if (text.empty() || text.size() > 19) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  errno = 0;
  const long long v = strtoll(text.c_str(), nullptr, 10);
  if (errno != 0 || v < min || v > max) return false;
  *out = v;
  return true;
}

bool ParseLine(const std::vector<std::string>& w, ClusterTag* tag) {
  if (w[0] == "cluster") {
    if (w.size() != 2 || !tag->cluster.empty()) return false;
    tag->cluster = w[1];
    return true;
  }
  if (w[0] == "channel") {
    ClusterTag::Channel channel;
    int64_t id;
    if (w.size() != 4 || !ParseNumber(w[1], 0, 63, &id)) return false;
    if (w[2] != "in" && w[2] != "out") return false;
    channel.id = static_cast<int32_t>(id);
    channel.out = w[2] == "out";
    channel.transfer = w[3];
    // A channel id may appear once per tag; transfer names are not compared.
    for (const ClusterTag::Channel& c : tag->channels) {
      if (c.id == channel.id) return false;
    }
    tag->channels.push_back(channel);
    return true;
  }
  if (w[0] == "value") {
    ClusterTag::Value value;
    int64_t stp, offset, entries, bits;
    if (w.size() != 7 || !ParseNumber(w[2], 1, 64, &stp) ||
        !ParseNumber(w[4], 0, INT32_MAX, &offset) || !ParseNumber(w[5], 1, 1 << 20, &entries) ||
        !ParseNumber(w[6], 1, 32, &bits)) {
      return false;
    }
    if (bits != 8 && bits != 16 && bits != 32) return false;
    if (w[3] == "const") {
      value.memory = ClusterTag::Memory::kConst;
    } else if (w[3] == "scalar") {
      value.memory = ClusterTag::Memory::kScalar;
    } else if (w[3] == "vector") {
      value.memory = ClusterTag::Memory::kVector;
    } else if (w[3] == "broadcast") {
      value.memory = ClusterTag::Memory::kBroadcast;
    } else {
      return false;
    }
    value.name = w[1];
    value.stp_id = static_cast<int32_t>(stp);
    value.byte_offset = offset;
    value.entries = static_cast<int32_t>(entries);
    value.bits = static_cast<int32_t>(bits);
    tag->values.push_back(value);
    return true;
  }
  return false;
}

}  // namespace

bool ParseClusterTag(const uint8_t* bytes, size_t size, ClusterTag* tag) {
  // sizeof counts the terminating NUL, which the binary does not hold, so 17 bytes are compared.
  const size_t magic = sizeof(kMagic) - 1;
  if (bytes == nullptr || size < magic || memcmp(bytes, kMagic, magic) != 0) return false;
  ClusterTag parsed;
  // The newline search stops at 4096 bytes however large the program is. Since each newline lies
  // below the limit, `at` can reach it but not pass it, and a search of zero bytes then reports
  // the missing end.
  const size_t limit = std::min(size, kMaxClusterTagBytes);
  size_t at = magic;
  std::vector<std::string> words;
  while (true) {
    const void* newline = memchr(bytes + at, '\n', limit - at);
    if (newline == nullptr) {
      LOG(ERROR) << "Cluster tag without its end within " << limit << " bytes: ignored";
      return false;
    }
    const size_t end = static_cast<const uint8_t*>(newline) - bytes;
    const std::string line(reinterpret_cast<const char*>(bytes + at), end - at);
    at = end + 1;
    if (line == "end") break;
    if (!SplitWords(line, &words) || !ParseLine(words, &parsed)) {
      LOG(ERROR) << "Malformed cluster tag line \"" << line.substr(0, 80) << "\": tag ignored";
      return false;
    }
  }
  if (parsed.cluster.empty()) {
    LOG(ERROR) << "Cluster tag without a cluster name: ignored";
    return false;
  }
  *tag = std::move(parsed);
  return true;
}

}  // namespace platform

// The flat buffer of the array-trie model: header, region and content checks,
// and the build of the buffer from an ArrayTrieModel message.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/logging.h"
#include "ocr/scene/recognition/array_trie_language_model.h"

namespace ocr {
namespace scene {
namespace {

constexpr uint64_t RoundUp8(uint64_t n) { return (n + 7) & ~uint64_t{7}; }

bool FixedWordsMatch(const ArrayTrieHeader& h) {
  return h.magic == kArrayTrieMagic && h.version == kArrayTrieVersion && h.sizeof_char == 2 &&
         h.sizeof_char_prob_pair == 4;
}

// Whether [offset, offset + size) lies inside a buffer of `buffer_size` bytes.
bool RegionFits(uint64_t offset, uint64_t size, uint64_t buffer_size) {
  return offset <= buffer_size && size <= buffer_size - offset;
}

}  // namespace

template <typename CharT>
bool ArrayTrieLanguageModelStorage<CharT>::ComputeLayout(uint32_t sizeof_descriptor,
                                                         uint32_t num_nodes,
                                                         uint32_t num_first_child,
                                                         uint32_t num_char_context,
                                                         ArrayTrieHeader* h) {
  const uint64_t node_label = RoundUp8(uint64_t{kArrayTrieHeaderSize} + sizeof_descriptor);
  const uint64_t first_child = RoundUp8(node_label + 2 * uint64_t{num_nodes});
  const uint64_t context_index = RoundUp8(first_child + 4 * uint64_t{num_first_child});
  const uint64_t char_and_enc = RoundUp8(context_index + 4 * (uint64_t{num_nodes} + 1));
  const uint64_t whole = RoundUp8(char_and_enc + 4 * uint64_t{num_char_context});
  if (whole > UINT32_MAX) return false;
  h->magic = kArrayTrieMagic;
  h->version = kArrayTrieVersion;
  h->sizeof_char = 2;
  h->sizeof_char_prob_pair = 4;
  h->sizeof_descriptor = sizeof_descriptor;
  h->num_nodes = num_nodes;
  h->num_first_child = num_first_child;
  h->num_char_context = num_char_context;
  h->descriptor_offset = kArrayTrieHeaderSize;
  h->node_label_offset = static_cast<uint32_t>(node_label);
  h->first_child_offset = static_cast<uint32_t>(first_child);
  h->context_index_offset = static_cast<uint32_t>(context_index);
  h->char_and_enc_offset = static_cast<uint32_t>(char_and_enc);
  h->sizeof_whole_storage = static_cast<uint32_t>(whole);
  return true;
}

// Four entries (char, code) at a time: the gaps between the sorted chars of
// a query are a few to dozens of entries in the root's run, and a loop that
// leaves at an unpredictable entry was most of a query's time.
template <typename CharT>
uint32_t ArrayTrieLanguageModelStorage<CharT>::FirstEntryNotBelow(uint32_t begin, uint32_t end,
                                                                  uint16_t c) const {
  uint32_t k = begin;
#if defined(__SSE2__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // 16-bit lanes: chars in the even ones; unsigned order by flipping the
  // sign bit before the signed compare.
  const __m128i flip = _mm_set1_epi16(static_cast<int16_t>(0x8000));
  const __m128i q = _mm_xor_si128(_mm_set1_epi16(static_cast<int16_t>(c)), flip);
  constexpr int kCharBytes = 0x3333;  // the mask bytes of the four chars
  for (; k + 4 <= end; k += 4) {
    const __m128i v = _mm_loadu_si128(
        reinterpret_cast<const __m128i*>(char_and_enc_ + static_cast<size_t>(k) * 4));
    const int below = _mm_movemask_epi8(_mm_cmplt_epi16(_mm_xor_si128(v, flip), q)) & kCharBytes;
    if (below != kCharBytes)
      return k + static_cast<uint32_t>(__builtin_ctz(~below & kCharBytes)) / 4;
  }
#endif
  while (k < end && entry_char(k) < c) ++k;
  return k;
}

template <typename CharT>
ArrayTrieHeader ArrayTrieLanguageModelStorage<CharT>::ReadHeader() const {
  ArrayTrieHeader h;
  memcpy(&h, buffer_.data(), sizeof(h));
  return h;
}

template <typename CharT>
void ArrayTrieLanguageModelStorage<CharT>::Clear() {
  descriptor_ = node_label_ = first_child_ = context_index_ = char_and_enc_ = nullptr;
  sizeof_descriptor_ = 0;
  child_run_end_.clear();
  valid_ = false;
}

template <typename CharT>
bool ArrayTrieLanguageModelStorage<CharT>::InitializeFromBuffer(std::string* buffer) {
  Clear();
  max_order_ = vocabulary_size_ = num_nodes_ = num_first_child_ = num_char_context_ = 0;
  buffer_.clear();
  buffer_.swap(*buffer);
  if (buffer_.size() < kArrayTrieHeaderSize) {
    LOG(ERROR) << "buffer is too small for header: " << buffer_.size()
               << ", wanted: " << kArrayTrieHeaderSize;
    return false;
  }
  if (!FixedWordsMatch(ReadHeader())) {
    LOG(ERROR) << "bad header contents";
    return false;
  }
  if (!InitializeArraysFromInternalStorage()) return false;
  valid_ = CheckContents();
  if (!valid_) Clear();
  return valid_;
}

template <typename CharT>
bool ArrayTrieLanguageModelStorage<CharT>::InitializeArraysFromInternalStorage() {
  Clear();
  if (buffer_.size() < kArrayTrieHeaderSize) return false;
  const ArrayTrieHeader h = ReadHeader();
  if (!FixedWordsMatch(h)) return false;
  // Nothing is sized by an order outside 1..64: it stays 0, and the backoff
  // set-up after a refused load stops at its "max_order > 0" check.
  max_order_ = (h.max_order >= 1 && h.max_order <= kArrayTrieMaxOrder) ? h.max_order : 0;
  vocabulary_size_ = h.vocabulary_size;
  num_nodes_ = h.num_nodes;
  num_first_child_ = h.num_first_child;
  num_char_context_ = h.num_char_context;

  const uint64_t size = buffer_.size();
  const uint64_t sum = uint64_t{kArrayTrieHeaderSize} + h.sizeof_descriptor +
                       2 * uint64_t{h.num_nodes} + 4 * uint64_t{h.num_first_child} +
                       4 * (uint64_t{h.num_nodes} + 1) + 4 * uint64_t{h.num_char_context};
  if (sum > h.sizeof_whole_storage) {
    LOG(ERROR) << "inconsistent header sizes";
    return false;
  }
  if (!RegionFits(h.descriptor_offset, h.sizeof_descriptor, size)) {
    LOG(ERROR) << "bad descriptor";
    return false;
  }
  if (!RegionFits(h.node_label_offset, 2 * uint64_t{h.num_nodes}, size)) {
    LOG(ERROR) << "bad node label array";
    return false;
  }
  if (!RegionFits(h.first_child_offset, 4 * uint64_t{h.num_first_child}, size)) {
    LOG(ERROR) << "bad first child array";
    return false;
  }
  if (!RegionFits(h.context_index_offset, 4 * (uint64_t{h.num_nodes} + 1), size)) {
    LOG(ERROR) << "bad context index array";
    return false;
  }
  if (!RegionFits(h.char_and_enc_offset, 4 * uint64_t{h.num_char_context}, size)) {
    LOG(ERROR) << "bad char and enc array. offset " << h.char_and_enc_offset << ", size "
               << 4 * uint64_t{h.num_char_context};
    return false;
  }
  const char* base = buffer_.data();
  descriptor_ = base + h.descriptor_offset;
  sizeof_descriptor_ = h.sizeof_descriptor;
  node_label_ = base + h.node_label_offset;
  first_child_ = base + h.first_child_offset;
  context_index_ = base + h.context_index_offset;
  char_and_enc_ = base + h.char_and_enc_offset;
  return true;
}

// The arrays are used in place by lookups that index with their values, so a
// corrupt file must be refused here rather than read out of bounds later.
template <typename CharT>
bool ArrayTrieLanguageModelStorage<CharT>::CheckContents() {
  const ArrayTrieHeader h = ReadHeader();
  ArrayTrieHeader expected;
  if (!ComputeLayout(h.sizeof_descriptor, h.num_nodes, h.num_first_child, h.num_char_context,
                     &expected) ||
      h.descriptor_offset != expected.descriptor_offset ||
      h.node_label_offset != expected.node_label_offset ||
      h.first_child_offset != expected.first_child_offset ||
      h.context_index_offset != expected.context_index_offset ||
      h.char_and_enc_offset != expected.char_and_enc_offset ||
      h.sizeof_whole_storage != expected.sizeof_whole_storage) {
    LOG(ERROR) << "bad array offsets";
    return false;
  }
  // A file cut short in its last array's padding still holds every region;
  // the header's length of the whole tells.
  if (buffer_.size() < h.sizeof_whole_storage) {
    LOG(ERROR) << "buffer is shorter than its header says: " << buffer_.size() << " of "
               << h.sizeof_whole_storage;
    return false;
  }
  if (max_order_ == 0) {
    LOG(ERROR) << "bad max_order: " << h.max_order;
    return false;
  }
  if (vocabulary_size_ < 1) {
    LOG(ERROR) << "bad vocabulary_size: 0";
    return false;
  }
  if (num_nodes_ < 1 || num_first_child_ > num_nodes_) {
    LOG(ERROR) << "bad node counts: num_nodes " << num_nodes_ << ", num_first_child "
               << num_first_child_;
    return false;
  }
  // first_child: -1 or a node index, increasing over the nodes that have
  // children, so every child run lies inside [0, num_nodes).
  int64_t previous = -1;
  for (uint32_t b = 0; b < num_first_child_; ++b) {
    const int32_t f = first_child(b);
    if (f == -1) continue;
    if (f < 0 || static_cast<uint32_t>(f) >= num_nodes_ || f <= previous) {
      LOG(ERROR) << "bad first child contents at " << b;
      return false;
    }
    previous = f;
  }
  // Labels sorted within each child run; a run ends at the next run's start.
  int64_t run_start = -1;
  for (uint32_t b = 0; b <= num_first_child_; ++b) {
    const int32_t f = b < num_first_child_ ? first_child(b) : static_cast<int32_t>(num_nodes_);
    if (f == -1) continue;
    if (run_start >= 0) {
      for (int64_t n = run_start + 1; n < f; ++n) {
        if (node_label(static_cast<uint32_t>(n)) < node_label(static_cast<uint32_t>(n - 1))) {
          LOG(ERROR) << "bad node label order at " << n;
          return false;
        }
      }
    }
    run_start = f;
  }
  if (context_index(0) != 0 ||
      context_index(num_nodes_) != static_cast<int64_t>(num_char_context_)) {
    LOG(ERROR) << "bad context index contents";
    return false;
  }
  for (uint32_t n = 0; n < num_nodes_; ++n) {
    const int32_t begin = context_index(n);
    const int32_t end = context_index(n + 1);
    // Bounded as it is read: the entries below are read before a later
    // index, smaller again, would show the array is out of order.
    if (end < begin || static_cast<int64_t>(end) > static_cast<int64_t>(num_char_context_)) {
      LOG(ERROR) << "bad context index contents at " << n;
      return false;
    }
    for (int32_t k = begin + 1; k < end; ++k) {
      if (entry_char(k) < entry_char(k - 1)) {
        LOG(ERROR) << "bad entry order in context " << n;
        return false;
      }
    }
  }
  // Each node's run end, from the last node back: a query would otherwise
  // walk the childless nodes after its node to find it.
  child_run_end_.assign(num_first_child_, num_nodes_);
  uint32_t next_run = num_nodes_;
  for (uint32_t b = num_first_child_; b-- > 0;) {
    child_run_end_[b] = next_run;
    if (first_child(b) != -1) next_run = static_cast<uint32_t>(first_child(b));
  }
  return true;
}

template <typename CharT>
bool ArrayTrieLanguageModelStorage<CharT>::InitializeFromArrayTrieModel(ArrayTrieModel* pb) {
  Clear();
  max_order_ = vocabulary_size_ = num_nodes_ = num_first_child_ = num_char_context_ = 0;
  if (pb->node_label_size() == 0) return false;
  // A double outside [1, 2^32) has no unsigned 32-bit value (the conversion
  // would be undefined), and below 1 the depth-0 backoff is not a cost.
  const double vocabulary = pb->vocabulary_size();
  if (!std::isfinite(vocabulary) || vocabulary < 1.0 || vocabulary >= 4294967296.0) {
    LOG(ERROR) << "bad vocabulary_size: " << vocabulary;
    return false;
  }
  if (pb->max_order() < 1 || pb->max_order() > static_cast<int32_t>(kArrayTrieMaxOrder)) {
    LOG(ERROR) << "bad max_order: " << pb->max_order();
    return false;
  }
  if (pb->descriptor().size() >= UINT32_MAX) return false;
  ArrayTrieHeader h;
  if (!ComputeLayout(static_cast<uint32_t>(pb->descriptor().size() + 1),
                     static_cast<uint32_t>(pb->node_label_size()),
                     static_cast<uint32_t>(pb->first_child_size()),
                     static_cast<uint32_t>(pb->char_code_size()), &h)) {
    LOG(ERROR) << "array trie too large";
    return false;
  }
  h.max_order = static_cast<uint32_t>(pb->max_order());
  h.vocabulary_size = static_cast<uint32_t>(vocabulary);

  const uint32_t label_bytes = 2 * h.num_nodes;
  const uint32_t first_child_bytes = 4 * h.num_first_child;
  const uint32_t context_index_bytes = 4 * (h.num_nodes + 1);
  const uint32_t char_and_enc_bytes = 4 * h.num_char_context;
  LOG(INFO) << "array trie storage summary:"
            << "\nnum_nodes: " << h.num_nodes << "\nnum_char_context: " << h.num_char_context
            << "\nsizeof char: " << 2 << "\nsizeof CharProbPair: " << 4
            << "\nsizeof header: " << kArrayTrieHeaderSize
            << "\nsizeof descriptor: " << h.sizeof_descriptor
            << "\nsizeof node_label array: " << label_bytes
            << "\nsizeof first_child array: " << first_child_bytes
            << "\nsizeof context_index array: " << context_index_bytes
            << "\nsizeof char_and_enc array: " << char_and_enc_bytes
            << "\nsizeof whole storage: " << h.sizeof_whole_storage;
  LOG(INFO) << "offsets:"
            << " " << h.descriptor_offset << " " << h.node_label_offset << " "
            << h.first_child_offset << " " << h.context_index_offset << " "
            << h.char_and_enc_offset;
  CHECK(uint64_t{h.sizeof_whole_storage} >= uint64_t{kArrayTrieHeaderSize} + h.sizeof_descriptor +
                                                label_bytes + first_child_bytes +
                                                context_index_bytes + char_and_enc_bytes)
      << "Array size sanity check failed.";

  buffer_.assign(h.sizeof_whole_storage, '\0');
  memcpy(&buffer_[0], &h, sizeof(h));
  CHECK(InitializeArraysFromInternalStorage());
  CHECK(pb->descriptor().size() < h.sizeof_descriptor);
  char* base = &buffer_[0];
  memcpy(base + h.descriptor_offset, pb->descriptor().data(), pb->descriptor().size());
  CHECK(h.num_nodes == static_cast<uint32_t>(pb->node_label_size()));
  for (uint32_t n = 0; n < h.num_nodes; ++n) {
    const uint16_t label = static_cast<uint16_t>(pb->node_label(n));
    memcpy(base + h.node_label_offset + size_t{2} * n, &label, 2);
  }
  pb->clear_node_label();
  for (uint32_t b = 0; b < h.num_first_child; ++b) {
    const int32_t f = pb->first_child(b);
    memcpy(base + h.first_child_offset + size_t{4} * b, &f, 4);
  }
  pb->clear_first_child();
  if (static_cast<uint32_t>(pb->context_index_size()) != h.num_nodes + 1) return false;
  for (uint32_t n = 0; n <= h.num_nodes; ++n) {
    const int32_t c = pb->context_index(n);
    memcpy(base + h.context_index_offset + size_t{4} * n, &c, 4);
  }
  pb->clear_context_index();
  if (static_cast<uint32_t>(pb->log_probability_size()) != h.num_char_context) return false;
  for (uint32_t k = 0; k < h.num_char_context; ++k) {
    const uint16_t pair[2] = {static_cast<uint16_t>(pb->char_code(k)),
                              EncodeLogProb(pb->log_probability(k))};
    memcpy(base + h.char_and_enc_offset + size_t{4} * k, pair, 4);
  }
  pb->clear_char_code();
  pb->clear_log_probability();
  valid_ = CheckContents();
  if (!valid_) Clear();
  return valid_;
}

template class ArrayTrieLanguageModelStorage<unsigned short>;

}  // namespace scene
}  // namespace ocr

// The character language model of ".flatarraytrie" and ".arraytrie" files: an
// n-gram trie of character contexts, laid out in flat arrays of one byte
// buffer that is used in place, scored with stupid backoff.
//
// Trie: node 0 is the empty context. The child labelled x of the root is the
// context "x" (x right before the predicted position), its child labelled y
// the context "y x", and so on backwards. Each node's children are contiguous
// and sorted by label: node b's children run from first_child[b] up to the
// first child of the next node whose first_child is not -1 (or to the last
// node). The characters seen after node n, with their log-probabilities, are
// the char_and_enc entries context_index[n] .. context_index[n+1] - 1, sorted
// by character.
#ifndef OCR_SCENE_RECOGNITION_ARRAY_TRIE_LANGUAGE_MODEL_H_
#define OCR_SCENE_RECOGNITION_ARRAY_TRIE_LANGUAGE_MODEL_H_

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "ocr/scene/proto/language_model.pb.h"
#include "ocr/scene/recognition/ppmc_interface.h"

namespace ocr {
namespace scene {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the flat storage is read in place as little-endian words");

// A log-probability in 16 bits: the code keeps mantissa bits 12-22 and the
// low five exponent bits of the float, so it covers about -7.45e-09 down to
// about -31.998 (the value of code 0xFFFF). Values above -5.9712796e-08
// encode to 0, which decodes to -5.9712796e-08. Values at or below the value
// of 0xFFFF, and NaN, encode to 0xFFFF: the raw code would wrap there and
// turn an almost impossible character into an almost certain one.
uint16_t EncodeLogProb(float log_prob);
float DecodeLogProb(uint16_t code);

constexpr uint32_t kArrayTrieMagic = 0xFF007F13;
constexpr uint32_t kArrayTrieVersion = 1;
constexpr uint32_t kArrayTrieHeaderSize = 64;
// Deepest model the storage accepts; scoring keeps its context path on the stack.
constexpr uint32_t kArrayTrieMaxOrder = 64;

// The 64-byte header: 16 little-endian 32-bit words.
struct ArrayTrieHeader {
  uint32_t magic;
  uint32_t version;
  uint32_t sizeof_char;
  uint32_t sizeof_char_prob_pair;
  uint32_t max_order;
  uint32_t vocabulary_size;
  uint32_t sizeof_descriptor;  // Descriptor text plus its terminating zero.
  uint32_t num_nodes;
  uint32_t num_first_child;
  uint32_t num_char_context;
  uint32_t descriptor_offset;
  uint32_t node_label_offset;
  uint32_t first_child_offset;
  uint32_t context_index_offset;
  uint32_t char_and_enc_offset;
  uint32_t sizeof_whole_storage;
};
static_assert(sizeof(ArrayTrieHeader) == kArrayTrieHeaderSize, "header is 16 words");

// The byte buffer of a model and typed views into it. The buffer is the
// flat file itself; every array is read in place through unaligned-safe
// loads, since a file's bytes need not be aligned in memory.
template <typename CharT>
class ArrayTrieLanguageModelStorage {
 public:
  struct CharProbPair {
    uint16_t character;
    uint16_t encoded_log_prob;
  };
  static_assert(sizeof(CharProbPair) == 4, "4-byte pairs");

  ArrayTrieLanguageModelStorage() = default;
  ArrayTrieLanguageModelStorage(const ArrayTrieLanguageModelStorage&) = delete;
  ArrayTrieLanguageModelStorage& operator=(const ArrayTrieLanguageModelStorage&) = delete;
  virtual ~ArrayTrieLanguageModelStorage() = default;

  // Takes the bytes of `buffer` (swapped in; `buffer` is left empty or with
  // the previous contents) and checks the header, the regions and the
  // contents. False, after an ERROR line, for a buffer that cannot be used
  // in place; the storage then answers no queries.
  bool InitializeFromBuffer(std::string* buffer);
  // Region checks of the header against the owned buffer, and the views.
  bool InitializeArraysFromInternalStorage();
  // Builds the buffer from the message; the message's repeated fields are
  // emptied on the way. False for a message without nodes, with array sizes
  // that disagree, or with out-of-range values.
  bool InitializeFromArrayTrieModel(ArrayTrieModel* pb);

  // Whether a buffer passed every check.
  bool valid() const { return valid_; }
  const std::string& buffer() const { return buffer_; }

  uint32_t max_order() const { return max_order_; }
  uint32_t vocabulary_size() const { return vocabulary_size_; }
  uint32_t num_nodes() const { return num_nodes_; }
  uint32_t num_first_child() const { return num_first_child_; }
  uint32_t num_char_context() const { return num_char_context_; }

  // In-place reads; indices must be in range (callers only pass indices that
  // the content checks bound).
  CharT node_label(uint32_t n) const { return Load<uint16_t>(node_label_, n); }
  int32_t first_child(uint32_t n) const { return Load<int32_t>(first_child_, n); }
  // Where the child run of node n (< num_first_child) ends: the first child
  // of the next node that has children, else num_nodes.
  uint32_t child_run_end(uint32_t n) const { return child_run_end_[n]; }
  int32_t context_index(uint32_t n) const { return Load<int32_t>(context_index_, n); }
  uint16_t entry_char(uint32_t k) const { return Load<uint16_t>(char_and_enc_, 2 * k); }
  uint16_t entry_code(uint32_t k) const { return Load<uint16_t>(char_and_enc_, 2 * k + 1); }
  // The first entry k in [begin, end) whose char is not below c (end when
  // none is): a scan of a run sorted by char.
  uint32_t FirstEntryNotBelow(uint32_t begin, uint32_t end, uint16_t c) const;

  // The offsets the layout gives for these counts (false when they overflow
  // 32 bits).
  static bool ComputeLayout(uint32_t sizeof_descriptor, uint32_t num_nodes,
                            uint32_t num_first_child, uint32_t num_char_context,
                            ArrayTrieHeader* header);

 private:
  template <typename T>
  static T Load(const char* base, uint32_t index) {
    T v;
    memcpy(&v, base + static_cast<size_t>(index) * sizeof(T), sizeof(T));
    return v;
  }
  ArrayTrieHeader ReadHeader() const;
  // Offsets, order, vocabulary and the arrays' contents.
  bool CheckContents();
  void Clear();

  std::string buffer_;
  uint32_t max_order_ = 0;
  uint32_t vocabulary_size_ = 0;
  uint32_t num_nodes_ = 0;
  uint32_t num_first_child_ = 0;
  uint32_t num_char_context_ = 0;
  const char* descriptor_ = nullptr;
  uint32_t sizeof_descriptor_ = 0;
  const char* node_label_ = nullptr;
  const char* first_child_ = nullptr;
  const char* context_index_ = nullptr;
  const char* char_and_enc_ = nullptr;
  std::vector<uint32_t> child_run_end_;
  bool valid_ = false;
};

// The model. Load with Initialize, then SetSmoothingMethod(kStupidBackoff)
// and SetStupidBackoff; afterwards read-only.
//
// ln P(c | context) = factor[d+1] + ... + factor[M] + the stored value of c at
// the deepest context node d that lists c, where M = min(max_order - 1,
// context length); when no node lists c, factor[0] + ... + factor[M]. Here
// factor[0] = -ln(vocabulary_size) and factor[i] = ln(alpha) + (M' - 1 - i)
// ln(beta) for i >= 1, M' = max_order.
template <typename CharT>
class ArrayTrieLanguageModel : public PPMCInterface<float, CharT> {
 public:
  ArrayTrieLanguageModel() = default;
  ~ArrayTrieLanguageModel() override = default;

  // A name holding ".flatarraytrie" is read as the flat buffer, else one
  // holding ".arraytrie" as an ArrayTrieModel message; a load failure of
  // either is fatal (with the name). Any other name loads nothing and
  // answers false.
  bool Initialize(const std::string& filename) override;
  // Only kStupidBackoff; anything else is fatal.
  void SetSmoothingMethod(int method) override;
  void SetStupidBackoff(float alpha) override;
  void SetStupidBackoff(float alpha, float beta) override;

  void LogProbsOfSortedChars(const int32_t* context, int context_length,
                             const std::vector<int32_t>& chars,
                             std::vector<float>* log_probs) const override;
  // Character values are saturated to 16 bits (above 65535 reads as 65535,
  // negative as 0). Unsorted queries can miss entries behind the cursor.
  void LogProbsOfSortedChars(const int32_t* context, int context_length, const int32_t* chars,
                             int num_chars, float* log_probs) const override;
  void LogProbs(const int32_t* context, int context_length, const std::vector<int32_t>& chars,
                std::vector<float>* log_probs) const override;
  void LogProbs(const int32_t* context, int context_length, const int32_t* chars, int num_chars,
                float* log_probs) const override;

  int GetMaxOrder() const override { return static_cast<int>(storage_.max_order()); }
  int GetNumChars() const override;
  void GetChars(std::vector<int>* chars) const override;

  // The loaders behind Initialize; false when the file cannot be read or
  // the storage refuses it.
  bool InitializeFromFlatArrayTrieFile(const std::string& filename);
  bool InitializeFromArrayTrieModel(ArrayTrieModel* pb);

  const ArrayTrieLanguageModelStorage<CharT>& storage() const { return storage_; }
  const std::vector<float>& log_stupid_backoff_factor() const { return log_stupid_backoff_factor_; }

 private:
  // Fatal for an order below 1.
  void ComputeBackoffCosts(int max_order);
  // factor[0] from the vocabulary size, after a load.
  void SetVocabularyBackoff();
  // The child of node `b` labelled `c`, or -1.
  int32_t FindChild(CharT c, int32_t b) const;

  float stupid_backoff_alpha = 1.0f;
  float stupid_backoff_beta = 1.0f;
  ArrayTrieLanguageModelStorage<CharT> storage_;
  std::vector<float> log_stupid_backoff_factor_;
};

extern template class ArrayTrieLanguageModelStorage<unsigned short>;
extern template class ArrayTrieLanguageModel<unsigned short>;

}  // namespace scene
}  // namespace ocr

#endif  // OCR_SCENE_RECOGNITION_ARRAY_TRIE_LANGUAGE_MODEL_H_

/*
 * Packs bits into a 64-bit accumulator and reads them back through a matching buffer. The Put
 * methods all end in PutBits, which passes completed words to the Encoder; Flush must follow the
 * last write, or the pending bits never reach it. On the reading side GetBits and GetUnary share a
 * buffer that is refilled only once it is empty, and GetGamma runs them in turn. Gamma codes of 1
 * to 255 come from a table built by a static object.
 */
#include "util/coding/bitcoding.h"

#include "base/logging.h"

namespace util {
namespace coding {
namespace {

// Entry v (1..255): (code length << 24) | code bits in writing order from
// bit 0. Entry 0 is 0. Filled once at load time.
uint32_t gamma_table[256];

// A shift by 64 is undefined, so the full mask needs its own case.
uint64_t LowMask(int n) { return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1; }

int FloorLog2(uint64_t v) { return 63 - __builtin_clzll(v); }

// v must not be 0, for which __builtin_clzll is undefined. PutBits masks away the leading one-bit:
// 5 has n = 2 and gives 110, then 10.
void PutGammaDirect(BitEncoder* e, uint64_t v) {
  int n = FloorLog2(v);
  e->PutUnary(static_cast<uint64_t>(n) + 1);
  e->PutBits(v, n);
}

// Builds the table and checks that its codes decode to themselves.
struct GammaTableInit {
  GammaTableInit() {
    for (uint32_t v = 1; v <= 255; ++v) {
      uint8_t scratch[8];
      Encoder word(scratch, sizeof scratch);
      BitEncoder e(&word);
      PutGammaDirect(&e, v);
      uint32_t length = static_cast<uint32_t>(e.BitLength());
      uint32_t value = static_cast<uint32_t>(e.pending_bits() & LowMask(length));
      CHECK_EQ((value & 0xffffff), value);
      gamma_table[v] = (length << 24) | value;
    }
    uint8_t buf[2048] = {};
    Encoder out(buf, sizeof buf);
    {
      BitEncoder e(&out);
      for (uint64_t i = 1; i <= 255; ++i) e.PutGamma(i);
      e.Flush(false);
    }
    BitDecoder bd(buf, out.length());
    for (uint64_t i = 1; i <= 255; ++i) {
      uint64_t v;
      CHECK(bd.GetGamma(&v));
      CHECK_EQ(v, i);
    }
  }
};

const GammaTableInit gamma_table_init;

}  // namespace

BitEncoder::BitEncoder(Encoder* encoder) : encoder_(encoder), bits_(0), count_(0) {}

void BitEncoder::PutBits(uint64_t value, int n) {
  if (n <= 0) return;
  value &= LowMask(n);
  bits_ |= value << count_;
  if (count_ + n < 64) {
    count_ += n;
    return;
  }
  encoder_->put64(bits_);
  // The bits that did not fit start the next word: with count_ = 60 and n = 10, four complete this
  // word and six remain.
  bits_ = count_ == 0 ? 0 : value >> (64 - count_);
  count_ = count_ + n - 64;
}

void BitEncoder::PutUnary(uint64_t k) {
  if (k == 0) return;
  uint64_t ones = k - 1;
  for (; ones >= 64; ones -= 64) PutBits(~uint64_t{0}, 64);
  // The field is one bit wider than the mask, which supplies the closing zero: k = 200 takes three
  // full words, then 7 ones and a zero.
  PutBits(LowMask(static_cast<int>(ones)), static_cast<int>(ones) + 1);
}

void BitEncoder::PutGamma(uint64_t v) {
  if (v == 0) return;
  if (v <= 255) {
    uint32_t entry = gamma_table[v];
    PutBits(entry & 0xffffff, static_cast<int>(entry >> 24));
  } else {
    PutGammaDirect(this, v);
  }
}

void BitEncoder::Flush(bool pad_with_ones) {
  int pad = (8 - count_ % 8) % 8;
  if (pad != 0) PutBits(pad_with_ones ? LowMask(pad) : 0, pad);
  // Padding can complete a word, as 3 bits after 61 do; PutBits has then sent it and nothing
  // remains here.
  for (; count_ > 0; count_ -= 8) {
    encoder_->put8(static_cast<uint8_t>(bits_));
    bits_ >>= 8;
  }
  bits_ = 0;
}

uint64_t BitEncoder::BitLength() const { return 8 * uint64_t{encoder_->length()} + count_; }

BitDecoder::BitDecoder(const void* data, size_t size)
    : pos_(static_cast<const uint8_t*>(data)),
      end_(static_cast<const uint8_t*>(data) + size),
      bits_(0),
      count_(0) {}

bool BitDecoder::Refill() {
  if (pos_ == end_) return false;
  bits_ = 0;
  if (end_ - pos_ >= 8) {
    for (int i = 0; i < 8; ++i) bits_ |= uint64_t{pos_[i]} << (8 * i);
    pos_ += 8;
    count_ = 64;
  } else {
    for (count_ = 0; pos_ != end_; ++pos_, count_ += 8) bits_ |= uint64_t{*pos_} << count_;
  }
  return true;
}

bool BitDecoder::GetBits(int n, uint64_t* out) {
  uint64_t result = 0;
  int got = 0;
  while (got < n) {
    // Refill overwrites the buffer, so it may run only when no unread bits remain.
    if (count_ == 0 && !Refill()) return false;
    int take = n - got < count_ ? n - got : count_;
    result |= (bits_ & LowMask(take)) << got;
    bits_ = take >= 64 ? 0 : bits_ >> take;
    count_ -= take;
    got += take;
  }
  *out = result;
  return true;
}

bool BitDecoder::GetUnary(uint64_t* out) {
  uint64_t ones = 0;
  for (;;) {
    if (count_ == 0 && !Refill()) return false;
    // Must come before the count below: ~bits_ would show a zero above the valid bits, or be 0 for
    // 64 ones, where __builtin_ctzll is undefined.
    if (bits_ == LowMask(count_)) {  // only one-bits left in the buffer
      ones += count_;
      bits_ = 0;
      count_ = 0;
      continue;
    }
    int t = __builtin_ctzll(~bits_);
    ones += t;
    bits_ = t + 1 >= 64 ? 0 : bits_ >> (t + 1);
    count_ -= t + 1;
    *out = ones + 1;
    return true;
  }
}

bool BitDecoder::GetGamma(uint64_t* out) {
  uint64_t unary;
  if (!GetUnary(&unary)) return false;
  uint64_t n = unary - 1;
  if (n > 63) return false;  // 2^n would not fit
  uint64_t low;
  if (!GetBits(static_cast<int>(n), &low)) return false;
  *out = low + (uint64_t{1} << n);
  return true;
}

}  // namespace coding
}  // namespace util

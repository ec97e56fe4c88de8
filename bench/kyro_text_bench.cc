// 1 MB of Latin8 text (bytes 32-126 and 160-255, the range the engine shares
// with ISO 8859-15) converted to UTF-8 by EncodedText::AppendRange into an
// arena string, against glibc iconv converting the same bytes from
// ISO-8859-15 to UTF-8 into a preallocated buffer.
#include <iconv.h>

#include <cstdint>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "ocr/scene/line_detector/encoded_text.h"
#include "ocr/scene/line_detector/mem_stack.h"

namespace {

constexpr size_t kBytes = 1 << 20;

std::vector<uint8_t> LatinText() {
  std::vector<uint8_t> text(kBytes + 1, 0);
  uint32_t s = 12345;
  for (size_t i = 0; i < kBytes; ++i) {
    s = s * 1103515245u + 12345u;
    uint32_t r = (s >> 16) % 190;
    text[i] = static_cast<uint8_t>(r < 95 ? 32 + r : 160 + (r - 95));
  }
  return text;
}

void BM_EncodedTextAppendRange(benchmark::State& state) {
  std::vector<uint8_t> text = LatinText();
  kyro::MemStack stack(8 << 20);
  for (auto _ : state) {
    stack.Reset();
    kyro::EncodedText out;
    out.encoding = kyro::kEncodingUtf8;
    out.arena = kyro::MemStackRef{&stack, 0};
    out.Reserve(3 * kBytes);
    int32_t r = out.AppendRange({text.data(), kyro::kEncodingLatin8},
                                {text.data() + kBytes, kyro::kEncodingLatin8});
    if (r != 0) state.SkipWithError("append refused");
    benchmark::DoNotOptimize(out.data);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_EncodedTextAppendRange);

void BM_IconvLatin9ToUtf8(benchmark::State& state) {
  std::vector<uint8_t> text = LatinText();
  std::string out(3 * kBytes + 16, '\0');
  iconv_t cd = iconv_open("UTF-8", "ISO-8859-15");
  for (auto _ : state) {
    char* ip = reinterpret_cast<char*>(text.data());
    size_t il = kBytes;
    char* op = &out[0];
    size_t ol = out.size();
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) state.SkipWithError("iconv");
    benchmark::DoNotOptimize(op);
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_IconvLatin9ToUtf8);

}  // namespace

BENCHMARK_MAIN();

// The recognisers' text utilities against the ICU services that do the same
// job, on the same 2 KB of mixed recognised text (Latin with diacritics,
// ligatures, full-width letters, a little Cyrillic):
//   BM_NormalizeUtf8 / BM_IcuNfkcCf      (our "n4m" item vs the built-in data)
//   BM_RewriteToAscii / BM_IcuLatinAscii (our table vs the Latin-ASCII
//                                         transform, UTF-8 in and out)
#include <memory>
#include <string>

#include "benchmark/benchmark.h"
#include "unicode/bytestream.h"
#include "unicode/normalizer2.h"
#include "unicode/translit.h"
#include "unicode/unistr.h"
#include "vision/common/util/string_util.h"

namespace {

const std::string& Text() {
  static const std::string* text = [] {
    const std::string piece =
        "Ærøskøbing Straße café naïve ﬁnal ＡＢＣ Œuvre Ĳssel Łódź Привет 1½ ";
    auto* t = new std::string;
    while (t->size() < 2048) *t += piece;
    return t;
  }();
  return *text;
}

void BM_NormalizeUtf8(benchmark::State& state) {
  const std::string& text = Text();
  for (auto _ : state) {
    std::string out = NormalizeUtf8(text);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_NormalizeUtf8);

void BM_IcuNfkcCf(benchmark::State& state) {
  const std::string& text = Text();
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFKCCasefoldInstance(status);
  for (auto _ : state) {
    std::string out;
    out.reserve(text.size());
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode s = U_ZERO_ERROR;
    n->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink,
                     nullptr, s);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_IcuNfkcCf);

void BM_RewriteToAscii(benchmark::State& state) {
  const std::string& text = Text();
  AsciiRewriter rewriter;
  rewriter.Init();
  std::string out;
  for (auto _ : state) {
    rewriter.RewriteToAscii(text, /*replace_unknown=*/true, /*normalize=*/false,
                            /*first_char_only=*/false, &out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_RewriteToAscii);

void BM_IcuLatinAscii(benchmark::State& state) {
  const std::string& text = Text();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Transliterator> t(
      icu::Transliterator::createInstance("Latin-ASCII", UTRANS_FORWARD, status));
  if (U_FAILURE(status)) {
    state.SkipWithError("no Latin-ASCII transform");
    return;
  }
  for (auto _ : state) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    t->transliterate(u);
    std::string out;
    u.toUTF8String(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_IcuLatinAscii);

}  // namespace

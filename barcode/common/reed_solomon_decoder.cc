/*
 * Corrects one block in stages that feed each other: syndromes, then the locator and evaluator
 * polynomials, then error locations, then the value to XOR in at each location. Decode applies the
 * corrections to a copy and hands it back only once its syndromes are all zero, so a failure at
 * any stage leaves the caller's block as it was. DecodeBytes wraps the same path by widening the
 * bytes first.
 */
#include "barcode/common/reed_solomon_decoder.h"

#include <utility>

namespace barcode {

namespace {

using Poly = GaloisFieldPolynomial;

// Error locator sigma and evaluator omega from the syndrome polynomial.
bool SolveKeyEquation(const GaloisField& field, Poly a, Poly b, int32_t r_count, Poly* sigma,
                      Poly* omega) {
  if (a.Degree() < b.Degree()) std::swap(a, b);
  // Through the loop each remainder r equals t times the syndrome polynomial, modulo x^r_count.
  // That holds at the start with t_last = 0 for x^r_count and t = 1 for the syndromes.
  Poly r_last = a, r = b;
  Poly t_last = Poly::Zero(&field), t = Poly::One(&field);
  // Stops once the remainder's degree drops below half the error-correction count: with 10
  // codewords, at degree 4 or less.
  while (r.Degree() >= r_count / 2) {
    Poly r_last_last = r_last, t_last_last = t_last;
    r_last = r;
    t_last = t;
    if (r_last.IsZero()) return false;
    r = r_last_last;
    Poly q = Poly::Zero(&field);
    const int32_t inverse = field.Inverse(r_last.LeadingCoefficient());
    while (r.Degree() >= r_last.Degree() && !r.IsZero()) {
      const int32_t d = r.Degree() - r_last.Degree();
      const int32_t scale = field.Multiply(r.LeadingCoefficient(), inverse);
      q = q.Add(Poly::Monomial(&field, d, scale));
      // Addition in these fields is XOR and so also subtraction: adding the scaled divisor cancels
      // the leading term of r.
      r = r.Add(r_last.ScaleAndShift(d, scale));
    }
    // The remainder must end below the divisor, or the loop would not
    // progress towards the stop degree.
    if (!r.IsZero() && r.Degree() >= r_last.Degree()) return false;
    t = q.Product(t_last).Add(t_last_last);
  }
  // Both polynomials are scaled so that sigma's constant term is 1, the form the later stages rely
  // on; a zero constant term has no inverse.
  const int32_t sigma_tilde_zero = t.Coefficient(0);
  if (sigma_tilde_zero == 0) return false;
  const int32_t inverse = field.Inverse(sigma_tilde_zero);
  *sigma = t.Scale(inverse);
  *omega = r.Scale(inverse);
  return true;
}

bool ChienSearch(const GaloisField& field, const Poly& sigma, std::vector<int32_t>* locations) {
  const int32_t e = sigma.Degree();
  locations->clear();
  // With a constant term of 1, sigma is 1 + X*x, so its coefficient is the location X itself and
  // no search is needed.
  if (e == 1) {
    locations->push_back(sigma.Coefficient(1));
    return true;
  }
  // Roots of sigma are the inverses of the locations. Finding fewer roots than the degree means
  // that sigma does not describe that many distinct errors.
  for (int32_t v = 1; v < field.Size() && static_cast<int32_t>(locations->size()) < e; ++v) {
    if (sigma.ValueAt(v) == 0) locations->push_back(field.Inverse(v));
  }
  return static_cast<int32_t>(locations->size()) == e;
}

bool ForneyValues(const GaloisField& field, const Poly& omega,
                  const std::vector<int32_t>& locations, std::vector<int32_t>* magnitudes) {
  magnitudes->clear();
  for (size_t i = 0; i < locations.size(); ++i) {
    const int32_t xi = field.Inverse(locations[i]);
    int32_t denominator = 1;
    for (size_t j = 0; j < locations.size(); ++j) {
      // Multiplies together 1 + Xj/Xi over the other locations; XOR with 1 is the field addition.
      if (j != i) denominator = field.Multiply(denominator, field.Multiply(locations[j], xi) ^ 1);
    }
    // Two equal locations: no valid error pattern.
    if (denominator == 0) return false;
    int32_t magnitude = field.Multiply(omega.ValueAt(xi), field.Inverse(denominator));
    // With a generator base of 1 each syndrome carries one extra factor of the location, which
    // multiplying by its inverse removes.
    if (field.GeneratorBase() != 0) magnitude = field.Multiply(magnitude, xi);
    magnitudes->push_back(magnitude);
  }
  return true;
}

}  // namespace

bool ReedSolomonDecoder::ComputeSyndromes(const GaloisField& field,
                                          const std::vector<int32_t>& codewords, int32_t ec_count,
                                          std::vector<int32_t>* syndromes) {
  const Poly received(&field, codewords);
  syndromes->assign(ec_count, 0);
  bool all_zero = true;
  for (int32_t j = 0; j < ec_count; ++j) {
    // Powers of the generator element repeat every Size() - 1 steps, so the exponent is wrapped to
    // that range.
    const int32_t s = received.ValueAt(field.Exp((field.GeneratorBase() + j) % (field.Size() - 1)));
    (*syndromes)[j] = s;
    if (s != 0) all_zero = false;
  }
  return all_zero;
}

bool ReedSolomonDecoder::Decode(const GaloisField& field, int32_t ec_count,
                                std::vector<int32_t>* codewords) {
  const int32_t n = static_cast<int32_t>(codewords->size());
  // A count of 0 is accepted: there are no syndromes to fail, so the block passes unchanged.
  if (ec_count < 0 || (ec_count > 0 && ec_count >= n)) return false;
  for (int32_t c : *codewords) {
    if (c < 0 || c >= field.Size()) return false;
  }
  std::vector<int32_t> syndromes;
  if (ComputeSyndromes(field, *codewords, ec_count, &syndromes)) return true;
  // Syndrome polynomial: S_j is the coefficient of x^j.
  std::vector<int32_t> coefficients(syndromes.rbegin(), syndromes.rend());
  Poly sigma = Poly::Zero(&field), omega = Poly::Zero(&field);
  if (!SolveKeyEquation(field, Poly::Monomial(&field, ec_count, 1), Poly(&field, coefficients),
                        ec_count, &sigma, &omega)) {
    return false;
  }
  // More errors than the code can locate.
  if (sigma.Degree() > ec_count / 2) return false;
  std::vector<int32_t> locations, magnitudes;
  if (!ChienSearch(field, sigma, &locations)) return false;
  if (!ForneyValues(field, omega, locations, &magnitudes)) return false;
  std::vector<int32_t> corrected = *codewords;
  for (size_t i = 0; i < locations.size(); ++i) {
    // Zero has no logarithm and must not reach Log.
    if (locations[i] == 0) return false;
    // The logarithm is the power of x, counted from the last codeword: with n = 6, log 0 is index
    // 5 and log 5 is index 0. Log 9 gives -4, a place before a shortened block.
    const int32_t position = n - 1 - field.Log(locations[i]);
    if (position < 0) return false;
    corrected[position] ^= magnitudes[i];
  }
  // A block with more errors than the capacity can "correct" into a word
  // that is still not a code word; that must fail, never read as data.
  if (!ComputeSyndromes(field, corrected, ec_count, &syndromes)) return false;
  *codewords = std::move(corrected);
  return true;
}

bool ReedSolomonDecoder::DecodeBytes(const GaloisField& field, std::vector<uint8_t>* bytes,
                                     int32_t ec_count) {
  std::vector<int32_t> words(bytes->begin(), bytes->end());
  if (!Decode(field, ec_count, &words)) return false;
  // Corrected values stay inside the field, so the cast loses nothing for a field of at most 256
  // elements.
  for (size_t i = 0; i < words.size(); ++i) (*bytes)[i] = static_cast<uint8_t>(words[i]);
  return true;
}

}  // namespace barcode

/*
 * Evaluates the received codewords at successive powers of the field's generator; if all results
 * are zero, nothing needs correcting. Otherwise the extended Euclidean algorithm turns these
 * syndromes into an error locator and an error evaluator. The locator's roots tell where the
 * errors are, and the evaluator divided by the locator's derivative tells how large they are. Each
 * error is then subtracted in place.
 */
#include "barcode/pdf417/pdf417_error_correction.h"

namespace barcode {

namespace {

// Extended Euclid on x^ec_count and the syndromes; false on a zero remainder
// or a locator without constant term.
bool FindLocatorAndEvaluator(const PrimeField& field, const PrimeFieldPolynomial& a_in,
                             const PrimeFieldPolynomial& b_in, int32_t ec_count,
                             std::vector<PrimeFieldPolynomial>* out) {
  PrimeFieldPolynomial a = a_in, b = b_in;
  if (a.Degree() < b.Degree()) std::swap(a, b);
  PrimeFieldPolynomial r_old = a, r = b;
  PrimeFieldPolynomial t_old = PrimeFieldPolynomial::Zero(field);
  PrimeFieldPolynomial t = PrimeFieldPolynomial::One(field);
  // Stopping once the remainder's degree is below half of ec_count bounds the locator: with 8
  // check codewords r_old has degree 4 or more, so t has degree 4 at most.
  while (r.Degree() >= ec_count / 2) {
    PrimeFieldPolynomial r_older = r_old, t_older = t_old;
    r_old = r;
    t_old = t;
    if (r_old.IsZero()) return false;
    r = r_older;
    PrimeFieldPolynomial q = PrimeFieldPolynomial::Zero(field);
    const int32_t inv_lead = field.Inverse(r_old.Coefficient(r_old.Degree()));
    // Polynomial long division: each turn cancels the leading term of r and adds the matching term
    // to the quotient q.
    while (r.Degree() >= r_old.Degree() && !r.IsZero()) {
      const int32_t shift = r.Degree() - r_old.Degree();
      const int32_t scale = field.Multiply(r.Coefficient(r.Degree()), inv_lead);
      q = q.Add(PrimeFieldPolynomial::Monomial(field, shift, scale));
      r = r.Subtract(r_old.MultiplyByMonomial(shift, scale));
    }
    t = q.Multiply(t_old).Subtract(t_older).Negative();
  }
  const int32_t t0 = t.Coefficient(0);
  // Zero has no inverse, and the scaling below needs one. Both results get the same factor, so the
  // locator's constant term becomes 1 and their ratio is unchanged.
  if (t0 == 0) return false;
  const int32_t inv = field.Inverse(t0);
  out->clear();
  out->push_back(t.Multiply(inv));
  out->push_back(r.Multiply(inv));
  return true;
}

}  // namespace

int32_t CorrectPdf417Errors(const PrimeField& field, int32_t ec_count,
                            const std::vector<int32_t>& /*erasures*/,
                            std::vector<int32_t>* codewords) {
  const PrimeFieldPolynomial received(field, *codewords);
  std::vector<int32_t> syndromes(ec_count, 0);
  bool any = false;
  for (int32_t k = 0; k < ec_count; ++k) {
    // Highest power first, to match the coefficient order; the value at Exp(1) becomes the
    // constant term.
    syndromes[k] = received.ValueAt(field.Exp(ec_count - k));
    any = any || syndromes[k] != 0;
  }
  if (!any) return 0;
  std::vector<PrimeFieldPolynomial> sigma_omega;
  if (!FindLocatorAndEvaluator(field, PrimeFieldPolynomial::Monomial(field, ec_count, 1),
                               PrimeFieldPolynomial(field, syndromes), ec_count, &sigma_omega)) {
    return -1;
  }
  const PrimeFieldPolynomial& sigma = sigma_omega[0];
  const PrimeFieldPolynomial& omega = sigma_omega[1];
  const int32_t errors = sigma.Degree();
  std::vector<int32_t> locations;
  for (int32_t i = 1; i < field.modulus() && static_cast<int32_t>(locations.size()) < errors; ++i) {
    if (sigma.ValueAt(i) == 0) locations.push_back(field.Inverse(i));
  }
  // A locator of degree n must have n distinct non-zero roots; fewer mean more damage than can be
  // corrected.
  if (static_cast<int32_t>(locations.size()) != errors) return -1;
  std::vector<int32_t> derivative(errors, 0);
  for (int32_t i = 1; i <= errors; ++i) {
    // Coefficient of x^(i-1), stored highest degree first.
    derivative[errors - i] = field.Multiply(i, sigma.Coefficient(i));
  }
  const PrimeFieldPolynomial sigma_prime(field, derivative);
  const int32_t count = static_cast<int32_t>(codewords->size());
  for (int32_t x : locations) {
    if (x == 0) return -1;
    const int32_t xi = field.Inverse(x);
    const int32_t numerator = field.Subtract(0, omega.ValueAt(xi));
    const int32_t d = sigma_prime.ValueAt(xi);
    if (d == 0) return -1;
    const int32_t magnitude = field.Multiply(numerator, field.Inverse(d));
    // The last codeword is the constant term. With 10 codewords, a logarithm of 3 means index 6,
    // while 12 gives -3, outside the array, and the correction fails.
    const int32_t position = count - 1 - field.Log(x);
    if (position < 0) return -1;
    (*codewords)[position] = field.Subtract((*codewords)[position], magnitude);
  }
  return errors;
}

}  // namespace barcode

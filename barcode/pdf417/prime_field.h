// Arithmetic over the prime field GF(929) and polynomials over it, for the
// PDF417 check codewords.
#ifndef BARCODE_PDF417_PRIME_FIELD_H_
#define BARCODE_PDF417_PRIME_FIELD_H_

#include <cstdint>
#include <vector>

namespace barcode {

class PrimeField {
 public:
  // Returned by Log and Inverse of 0; callers treat it as failure.
  static constexpr int32_t kInvalid = INT32_MIN;

  // The process-wide field with modulus 929 and generator 3.
  static const PrimeField& Pdf417();

  int32_t modulus() const { return modulus_; }
  int32_t Add(int32_t a, int32_t b) const { return (a + b) % modulus_; }
  int32_t Subtract(int32_t a, int32_t b) const { return (a + modulus_ - b) % modulus_; }
  // Needs 0 <= i < modulus.
  int32_t Exp(int32_t i) const { return exp_table_[i]; }
  int32_t Log(int32_t a) const { return a == 0 ? kInvalid : log_table_[a]; }
  int32_t Inverse(int32_t a) const {
    return a == 0 ? kInvalid : exp_table_[modulus_ - log_table_[a] - 1];
  }
  int32_t Multiply(int32_t a, int32_t b) const {
    if (a == 0 || b == 0) return 0;
    return exp_table_[(log_table_[a] + log_table_[b]) % (modulus_ - 1)];
  }

 private:
  PrimeField(int32_t modulus, int32_t generator);
  int32_t modulus_;
  std::vector<int32_t> exp_table_;
  std::vector<int32_t> log_table_;
};

// A polynomial over a PrimeField; coefficients highest degree first, never
// with leading zeros (the zero polynomial is {0}). Coefficients must be
// field elements (0 <= c < modulus).
class PrimeFieldPolynomial {
 public:
  PrimeFieldPolynomial(const PrimeField& field, std::vector<int32_t> coefficients);
  static PrimeFieldPolynomial Zero(const PrimeField& field) { return {field, {0}}; }
  static PrimeFieldPolynomial One(const PrimeField& field) { return {field, {1}}; }
  // c * x^degree; zero for c = 0. Needs degree >= 0.
  static PrimeFieldPolynomial Monomial(const PrimeField& field, int32_t degree, int32_t c);

  int32_t Degree() const { return static_cast<int32_t>(coefficients_.size()) - 1; }
  bool IsZero() const { return coefficients_[0] == 0; }
  // The coefficient of x^degree (0 <= degree <= Degree()).
  int32_t Coefficient(int32_t degree) const {
    return coefficients_[coefficients_.size() - 1 - degree];
  }
  int32_t ValueAt(int32_t a) const;
  PrimeFieldPolynomial Add(const PrimeFieldPolynomial& other) const;
  PrimeFieldPolynomial Subtract(const PrimeFieldPolynomial& other) const;
  PrimeFieldPolynomial Negative() const;
  PrimeFieldPolynomial Multiply(const PrimeFieldPolynomial& other) const;
  PrimeFieldPolynomial Multiply(int32_t scalar) const;
  // this * c * x^degree; zero for c = 0. Needs degree >= 0.
  PrimeFieldPolynomial MultiplyByMonomial(int32_t degree, int32_t c) const;
  const std::vector<int32_t>& coefficients() const { return coefficients_; }

 private:
  const PrimeField* field_;
  std::vector<int32_t> coefficients_;
};

}  // namespace barcode

#endif  // BARCODE_PDF417_PRIME_FIELD_H_

// Binary extension fields GF(2^m) and polynomials over them, the arithmetic
// of the two-dimensional symbologies' Reed-Solomon codes.
#ifndef BARCODE_COMMON_GALOIS_FIELD_H_
#define BARCODE_COMMON_GALOIS_FIELD_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace barcode {

// One field, immutable after construction. Elements are the integers
// 0 .. 2^m-1 (bit i = coefficient of x^i); addition is XOR.
class GaloisField {
 public:
  // The six fields, each built on first use (thread-safe) and never freed.
  static const GaloisField& QrField256();          // 0x11D, base 0
  static const GaloisField& DataMatrixField256();  // 0x12D, base 1
  static const GaloisField& Field16();             // 0x13, base 1
  static const GaloisField& Field64();             // 0x43, base 1
  static const GaloisField& Field1024();           // 0x409, base 1
  static const GaloisField& Field4096();           // 0x1069, base 1

  // Builds the tables of the field with `bits` = m (1..16), primitive
  // polynomial `primitive` and generator base `generator_base`.
  GaloisField(int32_t bits, int32_t primitive, int32_t generator_base);

  // 0 if either is 0. Both must be field elements.
  int32_t Multiply(int32_t a, int32_t b) const {
    if (a == 0 || b == 0) return 0;
    const int32_t s = log_table_[a] + log_table_[b];
    return exp_table_[(s & (size_ - 1)) + (s >> bits_)];
  }
  // Needs a non-zero element (0 gives 1, which means nothing).
  int32_t Inverse(int32_t a) const { return exp_table_[size_ - 1 - log_table_[a]]; }

  int32_t Size() const { return size_; }
  int32_t Bits() const { return bits_; }
  int32_t GeneratorBase() const { return generator_base_; }
  // alpha^i for 0 <= i < Size(); Exp(Size()-1) is 1 again.
  int32_t Exp(int32_t i) const { return exp_table_[i]; }
  // Needs 0 < a < Size().
  int32_t Log(int32_t a) const { return log_table_[a]; }

 private:
  int32_t bits_;
  int32_t size_;
  int32_t generator_base_;
  std::vector<int32_t> exp_table_;
  std::vector<int32_t> log_table_;
};

// A polynomial over a field, highest-degree coefficient first, with no
// leading zero except for the zero polynomial {0}. Results are new values.
class GaloisFieldPolynomial {
 public:
  // Copies `coefficients` (empty means zero) and drops leading zeros.
  // `field` is not owned and must outlive the polynomial.
  GaloisFieldPolynomial(const GaloisField* field, std::vector<int32_t> coefficients);

  static GaloisFieldPolynomial Zero(const GaloisField* field);
  static GaloisFieldPolynomial One(const GaloisField* field);
  // coefficient * x^degree (zero for coefficient 0).
  static GaloisFieldPolynomial Monomial(const GaloisField* field, int32_t degree,
                                        int32_t coefficient);

  int32_t Degree() const { return static_cast<int32_t>(coefficients_.size()) - 1; }
  bool IsZero() const { return coefficients_[0] == 0; }
  // Coefficient of x^degree; 0 for degrees beyond the polynomial.
  int32_t Coefficient(int32_t degree) const;
  int32_t LeadingCoefficient() const { return coefficients_[0]; }
  int32_t ValueAt(int32_t a) const;

  GaloisFieldPolynomial Add(const GaloisFieldPolynomial& other) const;
  GaloisFieldPolynomial Product(const GaloisFieldPolynomial& other) const;
  GaloisFieldPolynomial Scale(int32_t s) const;
  GaloisFieldPolynomial ScaleAndShift(int32_t degree, int32_t coefficient) const;

  const std::vector<int32_t>& coefficients() const { return coefficients_; }

 private:
  const GaloisField* field_;
  std::vector<int32_t> coefficients_;
};

}  // namespace barcode

#endif  // BARCODE_COMMON_GALOIS_FIELD_H_

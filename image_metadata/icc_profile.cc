/*
 * Builds ICC display profiles as byte vectors and serves two built-in ones by name or by code. The
 * writer reserves the header and tag table, appends the tag data while noting offsets and sizes,
 * then patches the table and header and hashes the result last. The built-in pair is made once, on
 * first access to the table, and lookups hand out pointers into that one shared object, so callers
 * must not free them.
 */
#include "image_metadata/icc_profile.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "base/md5.h"

namespace tavik {
namespace {

// Growing byte buffer that writes numbers most significant byte first, as ICC requires, whatever
// the host's byte order.
class IccBuffer {
 public:
  void U8(uint8_t v) { bytes_.push_back(v); }
  void U16(uint16_t v) {
    U8(v >> 8);
    U8(v & 0xFF);
  }
  void U32(uint32_t v) {
    U16(v >> 16);
    U16(v & 0xFFFF);
  }
  void Sig(const char* s) {
    for (int i = 0; i < 4; ++i) U8(s[i]);
  }
  // Signed 16.16 fixed point: 0.9642 becomes 63190 (0xF6D6). The step through int32_t keeps
  // negative values in two's complement, so -0.00104 becomes -68, stored as 0xFFFFFFBC.
  void S15Fixed16(double v) {
    U32(static_cast<uint32_t>(static_cast<int32_t>(std::lround(v * 65536.0))));
  }
  void Zeros(size_t n) { bytes_.insert(bytes_.end(), n, 0); }
  // The outer modulo turns a pad of 4 into 0 when the size is already aligned; 62 bytes get 2
  // zeros.
  void Align4() { Zeros((4 - bytes_.size() % 4) % 4); }
  // Overwrites four bytes that must already exist; it does not grow the buffer.
  void Put32At(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  }
  size_t size() const { return bytes_.size(); }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Multi-localised Unicode text with one en-US record (ASCII text as UTF-16BE).
void Mluc(IccBuffer* b, const std::string& text) {
  b->Sig("mluc");
  b->Zeros(4);
  b->U32(1);
  // Each name record takes 12 bytes. The text offset below, 28, counts from the start of this
  // element: 16 bytes of fixed fields plus that one record.
  b->U32(12);
  b->U16(('e' << 8) | 'n');
  b->U16(('U' << 8) | 'S');
  b->U32(static_cast<uint32_t>(text.size() * 2));
  b->U32(28);
  for (char c : text) b->U16(static_cast<uint8_t>(c));
}

void Xyz(IccBuffer* b, const double v[3]) {
  b->Sig("XYZ ");
  b->Zeros(4);
  for (int i = 0; i < 3; ++i) b->S15Fixed16(v[i]);
}

constexpr char kSignature[] = "CLRA";  // our manufacturer and creator signature

}  // namespace

// Offsets are known only once the data is laid down, so the table is first zero-filled and written
// afterwards. With 11 tags the data starts at 128 + 4 + 11 * 12 = 264.
std::vector<uint8_t> WriteIccDisplayProfile(const IccDisplayProfileSpec& profile) {
  // Tag order is part of the profile's identity; the three curves share one
  // data element, so only eight data elements follow the table.
  static const char* const kTags[] = {"desc", "cprt", "wtpt", "bkpt", "rXYZ", "gXYZ",
                                      "bXYZ", "rTRC", "chad", "bTRC", "gTRC"};
  constexpr int kTagCount = 11;
  IccBuffer b;
  b.Zeros(128);
  b.U32(kTagCount);
  const size_t table = b.size();
  b.Zeros(12 * kTagCount);
  uint32_t offset[kTagCount], size[kTagCount];
  const double black[3] = {0, 0, 0};
  size_t curve_tag = 0;
  for (int i = 0; i < kTagCount; ++i) {
    const std::string tag = kTags[i];
    // These two reuse the place of the rTRC data, so rTRC must stay ahead of them in kTags.
    if (tag == "bTRC" || tag == "gTRC") {
      offset[i] = offset[curve_tag];
      size[i] = size[curve_tag];
      continue;
    }
    const size_t start = b.size();
    if (tag == "desc") {
      Mluc(&b, profile.description);
    } else if (tag == "cprt") {
      Mluc(&b, profile.copyright);
    } else if (tag == "wtpt") {
      Xyz(&b, profile.white);
    } else if (tag == "bkpt") {
      Xyz(&b, black);
    } else if (tag == "rXYZ") {
      Xyz(&b, profile.red);
    } else if (tag == "gXYZ") {
      Xyz(&b, profile.green);
    } else if (tag == "bXYZ") {
      Xyz(&b, profile.blue);
    } else if (tag == "rTRC") {
      curve_tag = i;
      b.Sig("para");
      b.Zeros(4);
      // Function type 3 takes exactly the five parameters written below, in the order g, a, b, c,
      // d.
      b.U16(3);
      b.Zeros(2);
      for (double p : profile.curve) b.S15Fixed16(p);
    } else if (tag == "chad") {
      b.Sig("sf32");
      b.Zeros(4);
      for (double v : profile.chad) b.S15Fixed16(v);
    }
    offset[i] = static_cast<uint32_t>(start);
    // Taken before padding: the table holds the true length, while the next element still starts
    // on a multiple of four.
    size[i] = static_cast<uint32_t>(b.size() - start);
    b.Align4();
  }
  for (int i = 0; i < kTagCount; ++i) {
    std::vector<uint8_t>& bytes = b.bytes();
    memcpy(&bytes[table + 12 * i], kTags[i], 4);
    b.Put32At(table + 12 * i + 4, offset[i]);
    b.Put32At(table + 12 * i + 8, size[i]);
  }
  // Header.
  std::vector<uint8_t>& p = b.bytes();
  b.Put32At(0, static_cast<uint32_t>(p.size()));
  b.Put32At(8, 0x04000000);  // version 4.0
  memcpy(&p[12], "mntr", 4);
  memcpy(&p[16], "RGB ", 4);
  memcpy(&p[20], "XYZ ", 4);
  memcpy(&p[36], "acsp", 4);
  memcpy(&p[48], kSignature, 4);
  b.Put32At(64, 0);  // perceptual
  // The connection space's illuminant, which is D50 whatever white the display has.
  const double d50[3] = {0.9642, 1.0, 0.8249};
  for (int i = 0; i < 3; ++i) {
    b.Put32At(68 + 4 * i,
              static_cast<uint32_t>(static_cast<int32_t>(std::lround(d50[i] * 65536.0))));
  }
  memcpy(&p[80], kSignature, 4);
  // The profile ID is the MD5 of the profile with flags, intent and the ID
  // itself zero; flags and intent are zero already.
  uint8_t md5[16];
  // Must come after the last change to the bytes, since a later edit would make the ID wrong.
  MD5Digest(p.data(), p.size(), md5);
  memcpy(&p[84], md5, 16);
  // p is a reference into b, so without the move the vector would be copied.
  return std::move(p);
}

namespace {

// The parts both built-in profiles share: D65 white, its adaptation to D50 and the sRGB curve. The
// first row of chad times white gives 0.9642, the X of D50.
IccDisplayProfileSpec BaseSpec() {
  IccDisplayProfileSpec profile;
  const double white[3] = {0.95045, 1.0, 1.08905};
  const double chad[9] = {1.04788,  0.02292,  -0.05019, 0.02959, 0.99048,
                          -0.01704, -0.00922, 0.01508,  0.75168};
  // Encoded values from d up follow (a * x + b)^g and lower ones c * x; 0.5 decodes to about
  // 0.214.
  const double curve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  memcpy(profile.white, white, sizeof(white));
  memcpy(profile.chad, chad, sizeof(chad));
  memcpy(profile.curve, curve, sizeof(curve));
  return profile;
}

struct BuiltInProfiles {
  std::vector<uint8_t> srgb, display_p3;
  IccProfileEntry table[3];
};

const BuiltInProfiles& Profiles() {
  // Never deleted, so the table's pointers hold even for code that runs while statics are
  // destroyed.
  static BuiltInProfiles* profiles = [] {
    auto* p = new BuiltInProfiles;
    IccDisplayProfileSpec srgb = BaseSpec();
    srgb.description = "sRGB IEC61966-2.1";
    // The rights texts are sized so that the profiles keep their known sizes
    // (596 and 584 bytes).
    srgb.copyright = "Copyright Calyra camera software";
    // Colorants are already adapted to D50: the three X values add up to 0.96421, not to the
    // 0.95045 of the display's white.
    const double sr[3] = {0.43604, 0.22249, 0.01392}, sg[3] = {0.38512, 0.7169, 0.09706},
                 sb[3] = {0.14305, 0.06061, 0.71391};
    memcpy(srgb.red, sr, sizeof(sr));
    memcpy(srgb.green, sg, sizeof(sg));
    memcpy(srgb.blue, sb, sizeof(sb));
    IccDisplayProfileSpec p3 = BaseSpec();
    p3.description = "Display P3";
    p3.copyright = "Copyright: Calyra camera software";
    const double pr[3] = {0.51512, 0.2412, -0.00104}, pg[3] = {0.29198, 0.69225, 0.04189},
                 pb[3] = {0.1571, 0.06657, 0.78407};
    memcpy(p3.red, pr, sizeof(pr));
    memcpy(p3.green, pg, sizeof(pg));
    memcpy(p3.blue, pb, sizeof(pb));
    p->srgb = WriteIccDisplayProfile(srgb);
    p->display_p3 = WriteIccDisplayProfile(p3);
    p->table[0] = {"sRGB_parametric.icc", p->srgb.data(), p->srgb.size(), {}};
    p->table[1] = {"Display_P3_parametric.icc", p->display_p3.data(), p->display_p3.size(), {}};
    p->table[2] = {nullptr, nullptr, 0, {}};
    // Hashes the finished bytes including the embedded ID, so this value differs in meaning from
    // the ID inside the profile.
    for (int i = 0; i < 2; ++i) MD5Digest(p->table[i].data, p->table[i].size, p->table[i].md5);
    return p;
  }();
  return *profiles;
}

}  // namespace

const IccProfileEntry* IccProfileTable() { return Profiles().table; }

const IccProfileEntry* FindIccProfile(const std::string& name) {
  for (const IccProfileEntry* e = IccProfileTable(); e->name != nullptr; ++e) {
    if (name == e->name) return e;
  }
  return nullptr;
}

bool LookupIccProfile(int code, const uint8_t** data, size_t* size) {
  // Codes resolve through the table's names, so a renamed entry must be renamed here too or its
  // code is no longer found.
  const char* name = code == 1   ? "sRGB_parametric.icc"
                     : code == 2 ? "Display_P3_parametric.icc"
                                 : nullptr;
  const IccProfileEntry* entry = name != nullptr ? FindIccProfile(name) : nullptr;
  if (entry == nullptr) return false;
  *data = entry->data;
  *size = entry->size;
  return true;
}

}  // namespace tavik

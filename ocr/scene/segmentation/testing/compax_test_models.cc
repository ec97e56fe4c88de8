/*
 * Holds the test-side description of the models: layer shapes, byte offsets into the weights and
 * fixed-point constants, as literal tables. LineConv and Rpn expand compact Row tables into
 * layers, deriving the shapes from a row's position, while the recurrent and handwriting tables
 * are written out in full. The accessors build their table on first use and return references that
 * stay valid until the process ends. Layers, heads and blocks are run in list order, so the order
 * of entries matters as much as the numbers.
 */
#include "ocr/scene/segmentation/testing/compax_test_models.h"

#include <stdlib.h>

#include <algorithm>

namespace ocr {
namespace scene {
namespace testing {
namespace {

// (bias offset, filter offset) per layer as the weights tables list them, and
// the layer constants; a line-conv layer list runs depthwise 1, pointwise 1,
// depthwise 2, ...
struct Row {
  // Byte offsets from the start of the model's data. Parts start at multiples of 64, so a bias of
  // 7 * 4 = 28 bytes at 0 still puts its filter at 64.
  uint32_t bias, filter;
  // The scale is multiplier / 2^31 / 2^shift. Multipliers in the eight-bit Row tables lie between
  // 2^30 and 2^31, so the fraction is at least one half and the shift carries the magnitude.
  int32_t zero_point, multiplier, shift;
};

// The depthwise weights come first in the data: 16 biases fill bytes 0 to 64, and 9 * 16 = 144
// filter bytes end at 208, so the next depthwise bias is at 256. The last depthwise filter ends at
// 4672 + 9 * 64 = 5248, where the first pointwise bias starts.
const Row kCyrillicRows[] = {
    {0, 64, 114, 2117681239, 7},      {5248, 5504, 142, 1114302601, 3},
    {256, 512, 126, 1816648732, 4},   {6528, 6784, 140, 1133888548, 6},
    {1088, 1344, 130, 1422141737, 6}, {10880, 11136, 124, 1228690452, 6},
    {1920, 2176, 128, 1850667056, 6}, {15232, 15488, 126, 1688648379, 7},
    {2752, 3008, 111, 1360362877, 6}, {19584, 19840, 132, 1711278859, 7},
    {3584, 3840, 132, 1132460859, 6}, {23936, 24192, 127, 1972077315, 7},
    {4416, 4672, 115, 1113664042, 6}, {28288, 28544, 139, 1590499352, 7},
};
// The offsets equal those of the Cyrillic table because the shapes are the same; just the
// constants differ.
const Row kJaRows[] = {
    {0, 64, 123, 2015704328, 7},      {5248, 5504, 122, 1395547979, 3},
    {256, 512, 108, 2145914382, 5},   {6528, 6784, 162, 1558811283, 6},
    {1088, 1344, 124, 1771698296, 6}, {10880, 11136, 116, 2014456812, 5},
    {1920, 2176, 111, 1475254553, 6}, {15232, 15488, 129, 1206391314, 6},
    {2752, 3008, 134, 1720609635, 6}, {19584, 19840, 122, 1895401245, 7},
    {3584, 3840, 122, 1554561090, 6}, {23936, 24192, 115, 1575828405, 7},
    {4416, 4672, 105, 1248257960, 6}, {28288, 28544, 148, 1901533529, 7},
};
// The second row is pointwise: 64 biases take 256 bytes from 5248, and 16 * 64 = 1024 filter bytes
// from 5504 reach 6528, the bias of the fourth row.
const Row kKoRows[] = {
    {0, 64, 119, 1203848198, 6},      {5248, 5504, 123, 1612223058, 4},
    {256, 512, 115, 1854509329, 5},   {6528, 6784, 70, 1406268083, 5},
    {1088, 1344, 134, 1839207830, 6}, {10880, 11136, 131, 1585539176, 6},
    {1920, 2176, 123, 1779064671, 6}, {15232, 15488, 127, 1930799016, 7},
    {2752, 3008, 130, 1335399380, 6}, {19584, 19840, 116, 1826751235, 7},
    {3584, 3840, 121, 1541160896, 6}, {23936, 24192, 96, 1588062762, 7},
    {4416, 4672, 145, 1264023801, 6}, {28288, 28544, 108, 2066758973, 7},
};
// Describes the same fourteen shapes as kLatinFloatRows, but with one byte per weight, so the
// offsets of the two tables can't be exchanged.
const Row kLatinQuantRows[] = {
    {0, 64, 126, 2045672818, 7},      {5248, 5504, 107, 1825348829, 4},
    {256, 512, 126, 1494743032, 5},   {6528, 6784, 113, 1571869266, 6},
    {1088, 1344, 119, 1299041999, 6}, {10880, 11136, 141, 1385547463, 6},
    {1920, 2176, 122, 1958467929, 6}, {15232, 15488, 126, 1161160230, 6},
    {2752, 3008, 113, 1616025496, 6}, {19584, 19840, 122, 1968398497, 7},
    {3584, 3840, 95, 1558661642, 6},  {23936, 24192, 119, 1785858377, 7},
    {4416, 4672, 158, 1732013743, 6}, {28288, 28544, 159, 1344879194, 6},
};
// The last filter takes 64 * 64 = 4096 bytes from 28544 and ends at 32640, the data size LineConv
// sets for eight-bit models.
const Row kZhRows[] = {
    {0, 64, 126, 2017739397, 7},      {5248, 5504, 139, 1826071236, 3},
    {256, 512, 125, 1624908385, 4},   {6528, 6784, 119, 1811302567, 6},
    {1088, 1344, 134, 1410263739, 6}, {10880, 11136, 153, 1199542833, 5},
    {1920, 2176, 96, 1938348442, 6},  {15232, 15488, 105, 1597377034, 6},
    {2752, 3008, 118, 1540191027, 6}, {19584, 19840, 117, 1670985848, 7},
    {3584, 3840, 140, 1528631762, 6}, {23936, 24192, 116, 1687844984, 7},
    {4416, 4672, 111, 2064565509, 7}, {28288, 28544, 161, 1510182864, 6},
};
// The constants are zero because the float loops don't read them; requantising with them would
// turn a sum into 0. Weights take four bytes: 64 + 9 * 16 * 4 = 640 is the next depthwise bias.
const Row kLatinFloatRows[] = {
    {0, 64, 0, 0, 0},        {16000, 16256, 0, 0, 0},   {640, 896, 0, 0, 0},
    {20352, 20608, 0, 0, 0}, {3200, 3456, 0, 0, 0},     {36992, 37248, 0, 0, 0},
    {5760, 6016, 0, 0, 0},   {53632, 53888, 0, 0, 0},   {8320, 8576, 0, 0, 0},
    {70272, 70528, 0, 0, 0}, {10880, 11136, 0, 0, 0},   {86912, 87168, 0, 0, 0},
    {13440, 13696, 0, 0, 0}, {103552, 103808, 0, 0, 0},
};
// Rows are in running order, but the final layer's weights lie at the start of the data: its 64 *
// 7 = 448 filter bytes run from 64 to 512, where layer 1 begins. Rpn relies on the final layer
// being the last row.
const Row kRpnFullRows[] = {
    {512, 1536, 137, 1577061559, 6},     // 1
    {3840, 4352, 141, 1477532122, 6},    // 2
    {37120, 37632, 116, 1304746779, 4},  // 3
    {38784, 39040, 105, 1952322709, 7},  // 4
    {47232, 47488, 132, 1252322348, 5},  // 5
    {48064, 48320, 109, 1946142985, 7},  // 6
    {52416, 52672, 106, 1163084194, 5},  // 7
    {53248, 53504, 141, 1880929332, 7},  // 8
    {57600, 57856, 129, 1929294772, 6},  // 9
    {58432, 58688, 128, 1569842726, 7},  // 10
    {62784, 63040, 108, 1121122489, 5},  // 11
    {63616, 63872, 112, 1366688387, 7},  // 12
    {67968, 68224, 121, 1252861542, 5},  // 13
    {68800, 69056, 122, 1492371336, 7},  // 14
    {73152, 73408, 119, 1224016515, 5},  // 15
    {73984, 74240, 140, 1815388256, 7},  // 16
    {78336, 78592, 125, 1235826680, 5},  // 17
    {79168, 79424, 135, 1990570867, 7},  // 18
    {83520, 83776, 121, 1883686470, 5},  // 19
    {0, 64, 120, 1179079507, 7},         // final
};
// Same offsets as kRpnFullRows. The filter of layer 19 ends at 83776 + 9 * 64 = 84352, the data
// size passed for both models.
const Row kRpnV2Rows[] = {
    {512, 1536, 129, 1162588459, 6},     // 1
    {3840, 4352, 135, 1080825976, 5},    // 2
    {37120, 37632, 133, 1741195272, 4},  // 3
    {38784, 39040, 162, 1136016990, 6},  // 4
    {47232, 47488, 143, 1157271697, 5},  // 5
    {48064, 48320, 127, 1339447898, 6},  // 6
    {52416, 52672, 123, 2038373083, 6},  // 7
    {53248, 53504, 135, 2076485030, 7},  // 8
    {57600, 57856, 105, 1248488171, 5},  // 9
    {58432, 58688, 147, 1768364956, 7},  // 10
    {62784, 63040, 136, 1901392434, 6},  // 11
    {63616, 63872, 118, 1210643251, 6},  // 12
    {67968, 68224, 141, 1105430986, 4},  // 13
    {68800, 69056, 107, 1118120458, 6},  // 14
    {73152, 73408, 124, 1847382289, 5},  // 15
    {73984, 74240, 128, 2026364896, 7},  // 16
    {78336, 78592, 100, 1970078403, 5},  // 17
    {79168, 79424, 112, 1395402471, 6},  // 18
    {83520, 83776, 100, 1619312897, 5},  // 19
    {0, 64, 113, 2111431652, 8},         // final
};
// The offsets of layers 1 to 11 match the longer tables, after which the final layer follows at
// once. The data ends at 63040 + 576 = 63616.
const Row kRpnMiniRows[] = {
    {512, 1536, 135, 1216053848, 6},     // 1
    {3840, 4352, 132, 2059898575, 6},    // 2
    {37120, 37632, 119, 2138746478, 5},  // 3
    {38784, 39040, 131, 1175966098, 6},  // 4
    {47232, 47488, 153, 1558646736, 5},  // 5
    {48064, 48320, 148, 1131474864, 6},  // 6
    {52416, 52672, 114, 1483542287, 5},  // 7
    {53248, 53504, 133, 2102751666, 7},  // 8
    {57600, 57856, 99, 1720237437, 5},   // 9
    {58432, 58688, 140, 1309035147, 6},  // 10
    {62784, 63040, 145, 1745099547, 5},  // 11
    {0, 64, 116, 1408931543, 7},         // final
};

// N comes from the table, so the layer count follows its rows, but the data size literals below
// don't and must be changed along with the offsets.
template <size_t N>
TestModel LineConv(const char* class_name, const char* model_name, bool quantized,
                   const Row (&rows)[N]) {
  TestModel model{class_name,
                  model_name,
                  quantized ? Family::kLineConv : Family::kLineConvFloat,
                  quantized ? 32640u : 120192u,
                  {}};
  for (size_t i = 0; i < N; ++i) {
    const bool depthwise = i % 2 == 0;
    // The first two layers take the 16 channels of the 4 x 4 fold. The first pointwise layer
    // widens them to 64, and the depth stays there.
    const int in = i < 2 ? 16 : 64;
    // The trailing 0 is the input offset: bytes enter the sums as they are, in the first layer
    // too, unlike in Rpn.
    model.layers.push_back({depthwise, in, depthwise ? in : 64, rows[i].bias, rows[i].filter,
                            rows[i].zero_point, rows[i].multiplier, rows[i].shift, 0});
  }
  return model;
}

// The detectors' channel plan: 256 (two layers), 128 (two layers), then 64;
// the last row is the final 64 -> 7 layer.
template <size_t N>
TestModel Rpn(const char* class_name, const char* model_name, uint32_t data_size,
              const Row (&rows)[N]) {
  TestModel model{class_name, model_name, Family::kRpnDetector, data_size, {}};
  // Input depths of the first four layers, starting with the 256 channels of the 16 x 16 fold.
  const int depth_in[] = {256, 256, 128, 128};
  for (size_t i = 0; i < N; ++i) {
    const bool last = i + 1 == N;
    const bool depthwise = !last && i % 2 == 0;
    const int in = i < 4 ? depth_in[i] : 64;
    // Row 0 keeps 256 as depthwise, row 1 goes to depth_in[2] = 128, row 2 keeps 128, and row 3
    // goes to 64, because index 4 would lie past the array.
    const int out = last ? 7 : depthwise ? in : (i + 1 < 4 ? depth_in[i + 1] : 64);
    // The first layer reads image bytes, which -128 centres around zero. Later layers read
    // activations with zero point 0 and need no offset.
    model.layers.push_back({depthwise, in, out, rows[i].bias, rows[i].filter, rows[i].zero_point,
                            rows[i].multiplier, rows[i].shift, i == 0 ? -128 : 0});
  }
  return model;
}

}  // namespace

const std::vector<TestModel>& TestModels() {
  // Allocated once and not freed, so references into the table stay usable even while other
  // statics are destroyed. The language makes this initialisation thread safe.
  static const std::vector<TestModel>* const models = [] {
    auto* m = new std::vector<TestModel>{
        LineConv("CompaxCyrillicConv", "compax_cyrillic_conv", true, kCyrillicRows),
        LineConv("CompaxJaConv", "compax_ja_conv", true, kJaRows),
        LineConv("CompaxKoConv", "compax_ko_conv", true, kKoRows),
        LineConv("CompaxLatinConv", "compax_latin_conv", false, kLatinFloatRows),
        LineConv("CompaxLatinConvQuant", "compax_latin_conv_quant", true, kLatinQuantRows),
        Rpn("CompaxRpnDetectorGraySpaceToDepthMiniQuantized",
            "compax_rpn_detector_space_to_depth_mini_gray_quantized", 63616, kRpnMiniRows),
        Rpn("CompaxRpnDetectorGraySpaceToDepthQuantized",
            "compax_rpn_detector_space_to_depth_gray_quantized", 84352, kRpnFullRows),
        Rpn("CompaxRpnDetectorGraySpaceToDepthQuantizedV2",
            "compax_rpn_detector_space_to_depth_gray_quantized_v2", 84352, kRpnV2Rows),
        LineConv("CompaxZhConv", "compax_zh_conv", true, kZhRows),
    };
    return m;
  }();
  return *models;
}

// A layer's weights are 4 * units rows of input plus units columns. In the first Cyrillic layer
// 384 * (384 + 96) = 184320 bytes lead to its bias, and 384 * 4 = 1536 more to 185856, where the
// second layer starts with 384 * (96 + 96) bytes.
const std::vector<TestLstmModel>& TestLstmModels() {
  // With left shift 23 and 26 fractional bits, one logit step is kBeta / 2^31 / 8, about 0.102,
  // and about 0.094 with kBetaZh.
  const int32_t kBeta = 1751672936, kBetaZh = 1616928864;
  // Head order sets the output order, whatever the place in the data: the script model lists its
  // 12-way head first though the 4-way weights lie before it. In the last model the first head has
  // no softmax and feeds the second, so its output zero point 85 must equal the second's input
  // zero point.
  static const std::vector<TestLstmModel>* const models = new std::vector<TestLstmModel>{
      {"CompaxCyrillicLstm",
       "compax_cyrillic_lstm",
       true,
       356544,
       201,
       {{96, 0, 184320, 99, 2044304412, 0},
        {96, 185856, 259584, 112, 1146640055, 3},
        {96, 261120, 334848, 201, 1693628183, 2}},
       {{96, 201, -1, true, 336384, 355712, 128, 84, 78, 1812373425, 9}},
       kBeta,
       23,
       -248},
      {"CompaxJaLstm",
       "compax_ja_lstm",
       true,
       881408,
       3667,
       {{128, 0, 262144, 169, 1287741376, 2}, {128, 264192, 395264, 123, 1819466266, 2}},
       {{128, 3667, -1, true, 397312, 866688, 128, 77, 78, 1710358528, 9}},
       kBeta,
       23,
       -248},
      {"CompaxKoLstm",
       "compax_ko_lstm",
       true,
       790592,
       2979,
       {{128, 0, 262144, 85, 2012636710, 1}, {128, 264192, 395264, 157, 2082032716, 1}},
       {{128, 2979, -1, true, 397312, 778624, 128, 133, 78, 1179853509, 8}},
       kBeta,
       23,
       -248},
      {"CompaxLatinLstm",
       "compax_latin_lstm",
       false,
       1153216,
       304,
       {{96, 0, 737280, 0, 0, 0}, {96, 738816, 1033728, 0, 0, 0}},
       {{96, 304, -1, true, 1035264, 1152000, 0, 0, 0, 0, 0}},
       0,
       0,
       0},
      {"CompaxLatinLstmQuant",
       "compax_latin_lstm_quant",
       true,
       291520,
       304,
       {{96, 0, 184320, 138, 1166077261, 2}, {96, 185856, 259584, 161, 1192696346, 2}},
       {{96, 304, -1, true, 261120, 290304, 128, 108, 78, 1187726966, 8}},
       kBeta,
       23,
       -248},
      {"CompaxScriptLstm",
       "compax_script_lstm",
       true,
       150656,
       16,
       {{64, 0, 114688, 129, 1090750601, 0}, {64, 115712, 148480, 117, 1419120206, 0}},
       {{64, 12, -1, true, 149824, 150592, 128, 119, 85, 1348361131, 8},
        {64, 4, -1, true, 149504, 149760, 128, 116, 85, 1178996992, 8}},
       kBetaZh,
       23,
       -248},
      {"CompaxZhLstm",
       "compax_zh_lstm",
       true,
       887424,
       7083,
       {{128, 0, 262144, 97, 1123849140, 2}, {128, 264192, 395264, 118, 1596058283, 2}},
       {{128, 64, -1, false, 879232, 878976, 128, 114, 85, 1565745067, 8},
        {64, 7083, 0, true, 397312, 850624, 85, 120, 85, 1096486575, 7}},
       kBetaZh,
       23,
       -248},
  };
  return *models;
}

// Returns null for an unknown name, so callers have to check. The pointer leads into the static
// table and must not be deleted.
const TestLstmModel* FindTestLstmModel(const std::string& class_name) {
  for (const TestLstmModel& model : TestLstmModels()) {
    if (model.class_name == class_name) return &model;
  }
  return nullptr;
}

// ReferenceHwr picks entries by position, so inserting or reordering breaks it: 0 is the stem, 1
// to 7 the first four-branch block, 8 and 9 the reduction, 10 to 23 two more blocks, 24 to 29 the
// collapse, 30 to 32 the sequence projections, 33 and 34 the output.
const std::vector<TestHwrLayer>& TestHwrLayers() {
  // Offsets count bytes and weights are floats: the stem's 3 * 3 * 4 * 256 weights take 36864
  // bytes, so its bias is at 36864. Its 1024 bias bytes end at 37888, where sequence projection 1
  // starts.
  static const std::vector<TestHwrLayer>* const layers = new std::vector<TestHwrLayer>{
      {"stem", 3, 3, 1, 1, 1, 4, 256, 20, 160, true, 0, 36864},
      {"A branch 1", 1, 1, 1, 0, 0, 256, 64, 20, 160, true, 30013760, 30079296},
      {"A branch 2, first", 1, 1, 1, 0, 0, 256, 32, 20, 160, true, 30079552, 30112320},
      {"A branch 2, second", 5, 5, 1, 2, 2, 32, 64, 20, 160, true, 30112448, 30317248},
      {"A branch 3, first", 1, 1, 1, 0, 0, 256, 32, 20, 160, true, 30317504, 30350272},
      {"A branch 3, second", 3, 3, 1, 1, 1, 32, 64, 20, 160, true, 30350400, 30424128},
      {"A branch 4, after the pool", 1, 1, 1, 0, 0, 256, 64, 20, 160, true, 30424384, 30489920},
      {"A projection", 1, 1, 1, 0, 0, 256, 256, 20, 160, true, 30490176, 30752320},
      {"reduction branch 1", 3, 3, 2, 0, 0, 256, 256, 10, 80, true, 36660864, 39020160},
      {"reduction branch 2, before the pool", 1, 1, 1, 0, 0, 256, 256, 20, 160, true, 39021184,
       39283328},
      {"B1 branch 1", 1, 1, 1, 0, 0, 512, 128, 10, 80, true, 30753344, 31015488},
      {"B1 branch 2, first", 1, 1, 1, 0, 0, 512, 64, 10, 80, true, 31016000, 31147072},
      {"B1 branch 2, second", 5, 5, 1, 2, 2, 64, 128, 10, 80, true, 31147328, 31966528},
      {"B1 branch 3, first", 1, 1, 1, 0, 0, 512, 64, 10, 80, true, 31967040, 32098112},
      {"B1 branch 3, second", 3, 3, 1, 1, 1, 64, 128, 10, 80, true, 32098368, 32393280},
      {"B1 branch 4, after the pool", 1, 1, 1, 0, 0, 512, 128, 10, 80, true, 32393792, 32655936},
      {"B1 projection", 1, 1, 1, 0, 0, 512, 512, 10, 80, true, 32656448, 33705024},
      {"B2 branch 1", 1, 1, 1, 0, 0, 512, 128, 10, 80, true, 33707072, 33969216},
      {"B2 branch 2, first", 1, 1, 1, 0, 0, 512, 64, 10, 80, true, 33969728, 34100800},
      {"B2 branch 2, second", 5, 5, 1, 2, 2, 64, 128, 10, 80, true, 34101056, 34920256},
      {"B2 branch 3, first", 1, 1, 1, 0, 0, 512, 64, 10, 80, true, 34920768, 35051840},
      {"B2 branch 3, second", 3, 3, 1, 1, 1, 64, 128, 10, 80, true, 35052096, 35347008},
      {"B2 branch 4, after the pool", 1, 1, 1, 0, 0, 512, 128, 10, 80, true, 35347520, 35609664},
      {"B2 projection", 1, 1, 1, 0, 0, 512, 512, 10, 80, true, 35610176, 36658752},
      {"collapse branch 1, first", 1, 1, 1, 0, 0, 512, 128, 10, 80, true, 39284352, 39546496},
      {"collapse branch 1, second", 5, 1, 1, 0, 0, 128, 128, 6, 80, true, 39547008, 39874688},
      {"collapse branch 1, third", 1, 3, 1, 0, 1, 128, 128, 6, 80, true, 39875200, 40071808},
      {"collapse branch 1, fourth", 6, 1, 1, 0, 0, 128, 256, 1, 80, true, 40072320, 40858752},
      {"collapse branch 2, first", 1, 1, 1, 0, 0, 512, 128, 10, 80, true, 40859776, 41121920},
      {"collapse branch 2, second", 10, 1, 1, 0, 0, 128, 256, 1, 80, true, 41122432, 42433152},
      {"sequence projection 1", 1, 1, 1, 0, 0, 512, 384, 1, 80, true, 37888, 824320},
      {"sequence projection 2", 1, 1, 1, 0, 0, 384, 256, 1, 80, true, 825856, 1219072},
      {"sequence projection 3", 1, 1, 1, 0, 0, 256, 128, 1, 80, true, 1220096, 1351168},
      {"output projection 1", 1, 1, 1, 0, 0, 128, 128, 1, 80, false, 1351680, 1417216},
      {"output projection 2", 1, 1, 1, 0, 0, 128, 456, 1, 80, false, 1417728, 1651200}};
  return *layers;
}

// Entries are in running order. The channel count drops at entries 4 and 8, just where
// ReferenceHwr applies a projection first, so the two must change together.
const std::vector<TestHwrBlock>& TestHwrBlocks() {
  // In the first block 384 * 3 * 384 * 4 = 1769472 filter bytes lead from 1653056 to 3422528, and
  // a 1536-byte bias follows. The second filter starts at 3424064, and three more biases end at
  // 5198144, where the next block begins.
  static const std::vector<TestHwrBlock>* const blocks = new std::vector<TestHwrBlock>{
      {384, 3, 1653056, 3422528, 3424064, 5193536, 5195072, 5196608},
      {384, 3, 5198144, 6967616, 6969152, 8738624, 8740160, 8741696},
      {384, 3, 8743232, 10512704, 10514240, 12283712, 12285248, 12286784},
      {384, 3, 12288320, 14057792, 14059328, 15828800, 15830336, 15831872},
      {256, 5, 15833408, 17144128, 17145152, 18455872, 18456896, 18457920},
      {256, 5, 18458944, 19769664, 19770688, 21081408, 21082432, 21083456},
      {256, 5, 21084480, 22395200, 22396224, 23706944, 23707968, 23708992},
      {256, 5, 23710016, 25020736, 25021760, 26332480, 26333504, 26334528},
      {128, 7, 26335552, 26794304, 26794816, 27253568, 27254080, 27254592},
      {128, 7, 27255104, 27713856, 27714368, 28173120, 28173632, 28174144},
      {128, 7, 28174656, 28633408, 28633920, 29092672, 29093184, 29093696},
      {128, 7, 29094208, 29552960, 29553472, 30012224, 30012736, 30013248}};
  return *blocks;
}

// An unknown name ends the process, so callers need no check, unlike with FindTestLstmModel.
const TestModel& FindTestModel(const std::string& class_name) {
  for (const TestModel& model : TestModels()) {
    if (model.class_name == class_name) return model;
  }
  abort();
}

}  // namespace testing
}  // namespace scene
}  // namespace ocr

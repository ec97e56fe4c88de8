/*
 * Pins the full description line of the registered model classes against a table written out by
 * hand. Shared line tails are kept in a few strings and joined to the class and model names, then
 * the table is compared with the generated lines by position. Adding, removing or renaming a class
 * therefore needs the matching edit here, at the right place in the order.
 */
#include "tools/compax_info/describe.h"

#include <vector>

#include "gtest/gtest.h"

namespace compax_info {
namespace {

// Transcribed from the models' documentation: shapes, scratch per item, data
// size and output quantisation (answered with no weights loaded).
TEST(CompaxInfoTest, EveryClassAnswersItsDocumentedShapeAndQuantisation) {
  // Shared by the quantised convolution classes. CompaxLatinConv has the same shapes but is float,
  // with four times the scratch (107520 against 26880), so it is written out in full.
  const std::string conv =
      " input 1,24,112,1 output 64,6,28,1 scratch 26880 data 32640 "
      "eight-bit zero_point 0 scale 0.023528477 (0x3cc0becb)";
  // Stops after "data " because the detectors differ there: each entry adds its own size, 63616 or
  // 84352, and then rpn_scale.
  const std::string rpn = " input 1,256,256,1 output 7,16,16,1 scratch 131072 data ";
  // Close to the convolution scale but not equal to it: the two part at the sixth decimal place,
  // and the bit patterns show it plainly.
  const std::string rpn_scale = " eight-bit zero_point 0 scale 0.023529412 (0x3cc0c0c1)";
  // This scale is exactly 1/256, so its mantissa bits are all zero.
  const std::string lstm_scale = " eight-bit zero_point 0 scale 0.00390625 (0x3b800000)";
  // Entries stand in class-name order, as the lines are compared by index. Neighbouring literals
  // join without a comma, so a comma marks the end of an entry.
  const std::vector<std::string> expected = {
      "CompaxCyrillicConv compax_cyrillic_conv" + conv,
      "CompaxCyrillicLstm compax_cyrillic_lstm input 384,1,1,1 output 201,1,1,1 scratch 2560 "
      "data 356544" +
          lstm_scale,
      "CompaxHwrConv compax_handwriting_gatedcnn input 1,40,320,1 output 456,80,1,1 "
      "scratch 15667200 data 42434304 float",
      "CompaxJaConv compax_ja_conv" + conv,
      "CompaxJaLstm compax_ja_lstm input 384,1,1,1 output 3667,1,1,1 scratch 4736 data 881408" +
          lstm_scale,
      "CompaxKoConv compax_ko_conv" + conv,
      "CompaxKoLstm compax_ko_lstm input 384,1,1,1 output 2979,1,1,1 scratch 4032 data 790592" +
          lstm_scale,
      "CompaxLatinConv compax_latin_conv input 1,24,112,1 output 64,6,28,1 scratch 107520 "
      "data 120192 float",
      "CompaxLatinConvQuant compax_latin_conv_quant" + conv,
      "CompaxLatinLstm compax_latin_lstm input 384,1,1,1 output 304,1,1,1 scratch 5760 "
      "data 1153216 float",
      "CompaxLatinLstmQuant compax_latin_lstm_quant input 384,1,1,1 output 304,1,1,1 "
      "scratch 2240 data 291520" +
          lstm_scale,
      "CompaxRpnDetectorGraySpaceToDepthMiniQuantized "
      "compax_rpn_detector_space_to_depth_mini_gray_quantized" +
          rpn + "63616" + rpn_scale,
      "CompaxRpnDetectorGraySpaceToDepthQuantized "
      "compax_rpn_detector_space_to_depth_gray_quantized" +
          rpn + "84352" + rpn_scale,
      "CompaxRpnDetectorGraySpaceToDepthQuantizedV2 "
      "compax_rpn_detector_space_to_depth_gray_quantized_v2" +
          rpn + "84352" + rpn_scale,
      "CompaxScriptLstm compax_script_lstm input 384,1,1,1 output 16,1,1,1 scratch 1536 "
      "data 150656" +
          lstm_scale,
      "CompaxZhConv compax_zh_conv" + conv,
      "CompaxZhLstm compax_zh_lstm input 384,1,1,1 output 7083,1,1,1 scratch 7936 data 887424" +
          lstm_scale,
  };
  const std::vector<std::string> lines = DescribeCompaxModels();
  // A fatal check, because the loop below indexes expected by the length of lines.
  ASSERT_EQ(lines.size(), expected.size());
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], expected[i]);
}

}  // namespace
}  // namespace compax_info

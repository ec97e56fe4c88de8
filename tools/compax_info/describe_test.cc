#include "tools/compax_info/describe.h"

#include <vector>

#include "gtest/gtest.h"

namespace compax_info {
namespace {

// Transcribed from the models' documentation: shapes, scratch per item, data
// size and output quantisation (answered with no weights loaded).
TEST(CompaxInfoTest, EveryClassAnswersItsDocumentedShapeAndQuantisation) {
  const std::string conv =
      " input 1,24,112,1 output 64,6,28,1 scratch 26880 data 32640 "
      "eight-bit zero_point 0 scale 0.023528477 (0x3cc0becb)";
  const std::string rpn = " input 1,256,256,1 output 7,16,16,1 scratch 131072 data ";
  const std::string rpn_scale = " eight-bit zero_point 0 scale 0.023529412 (0x3cc0c0c1)";
  const std::vector<std::string> expected = {
      "CompaxCyrillicConv compax_cyrillic_conv" + conv,
      "CompaxJaConv compax_ja_conv" + conv,
      "CompaxKoConv compax_ko_conv" + conv,
      "CompaxLatinConv compax_latin_conv input 1,24,112,1 output 64,6,28,1 scratch 107520 "
      "data 120192 float",
      "CompaxLatinConvQuant compax_latin_conv_quant" + conv,
      "CompaxRpnDetectorGraySpaceToDepthMiniQuantized "
      "compax_rpn_detector_space_to_depth_mini_gray_quantized" +
          rpn + "63616" + rpn_scale,
      "CompaxRpnDetectorGraySpaceToDepthQuantized "
      "compax_rpn_detector_space_to_depth_gray_quantized" +
          rpn + "84352" + rpn_scale,
      "CompaxRpnDetectorGraySpaceToDepthQuantizedV2 "
      "compax_rpn_detector_space_to_depth_gray_quantized_v2" +
          rpn + "84352" + rpn_scale,
      "CompaxZhConv compax_zh_conv" + conv,
  };
  const std::vector<std::string> lines = DescribeCompaxModels();
  ASSERT_EQ(lines.size(), expected.size());
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], expected[i]);
}

}  // namespace
}  // namespace compax_info

/*
 * Pins down a program's properties, its buffers' coordinate transforms, its start-address
 * alignment, and the string split and join helpers. Buffer tests start from MakeBuffer and then
 * set offsets directly on the public fields, which the transforms use when called. Regions are
 * written (x min, x max, y min, y max) with inclusive ends. Fatal checks run under EXPECT_DEATH,
 * whose statement executes in a child process, so the object under test keeps its state for the
 * lines that follow.
 */
#include "compiler/representation/program.h"

#include <limits>

#include "gtest/gtest.h"

namespace {

ProgramBuffer MakeBuffer(int32_t type, int32_t scale, int32_t divisor) {
  ProgramBufferDescription d;
  d.name = "b";
  d.type = type;
  // Both axes share the factors; offsets stay 0 and write offsets stay empty until a test changes
  // them.
  d.scale[0] = d.scale[1] = scale;
  d.divisor[0] = d.divisor[1] = divisor;
  return ProgramBuffer(d);
}

TEST(ProgramPropertiesTest, OptionsAndLists) {
  Program program("p");
  program.properties().SetIntegerProperty("__zero", 0);
  program.properties().SetIntegerProperty("__on", 7);
  EXPECT_FALSE(program.IsOptionSet("__absent"));
  // A property stored as 0 counts as not set, just like an absent one.
  EXPECT_FALSE(program.IsOptionSet("__zero"));
  EXPECT_TRUE(program.IsOptionSet("__on"));
  program.properties().MutableStringProperty("__list")->push_back("x");
  // The second call must return the list the first one created, or "x" would be lost.
  program.properties().MutableStringProperty("__list")->push_back("y");
  EXPECT_EQ(program.properties().GetStringProperty("__list"), (std::vector<std::string>{"x", "y"}));
  EXPECT_DEATH(program.properties().GetIntegerProperty("__absent"),
               "Check failed: HasIntegerProperty\\(name\\) ");
  EXPECT_DEATH(program.properties().GetStringProperty("__absent"),
               "Check failed: HasStringProperty\\(name\\) ");
}

TEST(ProgramBufferTest, AccessRegionTable) {
  struct Case {
    int32_t type;
    int32_t scale, divisor, x_min, x_max;
    base::ImageRegion stage;
    base::ImageRegion expected;
  };
  // In the OUT row x ends at 9 * 2 + 1 = 19 because of the max offset, while y, with offsets 0,
  // ends at 3 * 2 = 6.
  const Case cases[] = {
      // FloorDiv(-1, 2) = -1 .. FloorDiv(10, 2) = 5.
      {ProgramBuffer::IO_INPUT, 1, 2, -1, 1, {0, 9, 0, 9}, {-1, 5, 0, 4}},
      {ProgramBuffer::IO_OUTPUT, 2, 1, 0, 1, {0, 9, 0, 3}, {0, 19, 0, 6}},
      {ProgramBuffer::IO_ACCUM, 1, 1, -2, 2, {4, 7, 0, 0}, {2, 9, 0, 0}},
      // A zero divisor yields 0 rather than trapping.
      {ProgramBuffer::IO_INPUT, 1, 0, 0, 0, {3, 9, 3, 9}, {0, 0, 0, 0}},
      {ProgramBuffer::IO_LUT, 1, 1, 0, 0, {3, 9, 3, 9}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    ProgramBuffer b = MakeBuffer(c.type, c.scale, c.divisor);
    b.min_offset_x_ = c.x_min;
    b.max_offset_x_ = c.x_max;
    EXPECT_EQ(b.AccessRegion(c.stage), c.expected) << ProgramBuffer::TypeName(c.type);
  }
  ProgramBuffer constant = MakeBuffer(ProgramBuffer::IO_CONST, 1, 1);
  // A constant buffer's access region does not depend on the stage region, so an offset could have
  // no effect; a nonzero one is fatal.
  constant.max_offset_y_ = 1;
  EXPECT_DEATH(constant.AccessRegion(base::ImageRegion(0, 1, 0, 1)),
               "max_offset_y_ == 0 \\(1 vs. 0\\)");
  EXPECT_DEATH(MakeBuffer(ProgramBuffer::IO_LOCAL, 1, 1).AccessRegion(base::ImageRegion()),
               "Unreachable code ");
}

TEST(ProgramBufferTest, SizesAndPoints) {
  Extent2D five;
  five.origin_x = 3;
  five.origin_y = -2;
  five.width = five.height = 5;
  // Sizes round up: CeilDiv(1 * 5, 2) = 3, so a last partial element still counts.
  const Extent2D scaled = MakeBuffer(ProgramBuffer::IO_INPUT, 1, 2).ScaleSize(five);
  EXPECT_EQ(scaled.width, 3);
  EXPECT_EQ(scaled.origin_x, 3);  // The origin passes through.
  EXPECT_EQ(scaled.origin_y, -2);
  // The opposite direction, again rounded up: 1 * CeilDiv(5, 2) = 3.
  EXPECT_EQ(MakeBuffer(ProgramBuffer::IO_INPUT, 2, 1).UnscaleSize(five).width, 3);

  ProgramBuffer b = MakeBuffer(ProgramBuffer::IO_INPUT, 1, 2);
  b.min_offset_x_ = -1;
  // Flooring shows left of 0: (0 - 1) / 2 must give -1, where plain C++ division gives 0. In y, 7
  // / 2 gives 3.
  EXPECT_EQ(b.MapExecutionToBufferCoord(0, 7), (Point32{-1, 3}));
  // x is 5 * 2 + 1 = 11, and mapping 11 forward gives (11 - 1) / 2 = 5 again; y is 3 * 2 = 6.
  EXPECT_EQ(b.UnmapPoint(5, 3), (Point32{11, 6}));
  EXPECT_FALSE(b.IsFractionallyResampled());
  EXPECT_TRUE(MakeBuffer(ProgramBuffer::IO_INPUT, 3, 2).IsFractionallyResampled());
  // The factors alone are compared, so an input and an output buffer can match.
  EXPECT_TRUE(b.HasSameSizingFactors(MakeBuffer(ProgramBuffer::IO_OUTPUT, 1, 2)));
  EXPECT_FALSE(b.HasSameSizingFactors(MakeBuffer(ProgramBuffer::IO_OUTPUT, 2, 2)));
}

TEST(ProgramBufferTest, WriteRegionsWithEmptyOffsetsUseTheScale) {
  ProgramBuffer b = MakeBuffer(ProgramBuffer::IO_OUTPUT, 2, 1);
  // Empty write offsets act as (0, scale - 1).
  EXPECT_EQ(b.WriteRegion(base::ImageRegion(0, 3, 1, 1)), base::ImageRegion(0, 7, 2, 3));
  // With the effective offsets (0, 1) the inverse is exact: x ends at (7 - 1) / 2 = 3, and y is 2
  // / 2 = 1 to (3 - 1) / 2 = 1.
  EXPECT_EQ(b.InverseWriteRegion(base::ImageRegion(0, 7, 2, 3)), base::ImageRegion(0, 3, 1, 1));
  b.write_min_x_ = b.write_max_x_ = 0;
  b.write_min_y_ = b.write_max_y_ = 1;
  // With single offsets x 0 and y 1 the division leaves remainders and the expected region widens
  // outward: x ends at 7 / 2 rounded up to 4, y starts at (2 - 1) / 2 rounded down to 0.
  EXPECT_EQ(b.InverseWriteRegion(base::ImageRegion(0, 7, 2, 3)), base::ImageRegion(0, 4, 0, 1));
  ProgramBuffer stencil = MakeBuffer(ProgramBuffer::IO_INPUT, 1, 1);
  stencil.min_offset_x_ = -1;
  stencil.max_offset_x_ = 1;
  // The reads reach one pixel past both sides, so the stage region is narrower: -1 + 1 = 0 to 64 -
  // 1 = 63.
  EXPECT_EQ(stencil.InverseReadRegion(base::ImageRegion(-1, 64, 0, 3)),
            base::ImageRegion(0, 63, 0, 3));
  b.write_max_y_ = -1;  // (1, -1): length -1.
  EXPECT_DEATH(b.WriteRegion(base::ImageRegion(0, 1, 0, 1)), "length >= 0");
}

TEST(ProgramBufferTest, ComponentRangeAndText) {
  ProgramBuffer b = MakeBuffer(ProgramBuffer::IO_INPUT, 1, 2);
  b.min_offset_z_ = 0;
  b.max_offset_z_ = 2;
  EXPECT_EQ(b.ComponentRange(), base::Range(0, 2));
  b.component_multiplier_ = 32;  // 32-bit components take two entries each.
  // The last entry is floor(((2 + 1) * 32 - 1) / 16) = 5.
  EXPECT_EQ(b.ComponentRange(), base::Range(0, 5));
  b.min_offset_x_ = -1;
  b.max_offset_x_ = 1;
  b.index_ = 3;
  EXPECT_EQ(b.DebugString(), "b IN[3].s.b16 1/2:1/2 [-1..1][0..0][0..2][0..-1][0..-1] -1 -1 16");
  b.preload_ = true;
  b.in_min_iteration_ = 2;
  EXPECT_EQ(b.ParameterString(),
            "b IN[3].s.b16 1/2:1/2 [-1..1][0..0][0..2][0..-1][0..-1] -1 -1 16, lb_addr [-1:-1:0], "
            "wr_offsets: (0:-1)(0:-1), in access: (0,-1:0,-1)(2), out access: (0,-1:0,-1)(0)), "
            "preload");
  // Nonzero slice factors switch the text to a shorter form: the scales and the x, y and write
  // ranges go, and the z range [0..2] stays.
  b.slice_factor_x_ = 2;
  b.slice_factor_y_ = 1;
  EXPECT_EQ(b.DebugString(), "b IN[3].s.b16 [0..2]/4,2 -1 -1 16");
}

TEST(ProgramBufferDeathTest, CoordinatesThatLeaveInt32) {
  ProgramBuffer b = MakeBuffer(ProgramBuffer::IO_INPUT, 1 << 20, 1);
  // 2^20 * 2^12 = 2^32, which would wrap to 0 in 32 bits; the 64-bit product lets the check see
  // it.
  EXPECT_DEATH(b.MapExecutionToBufferCoord(1 << 12, 0), "value fits in int32");
  Extent2D wide;
  wide.width = std::numeric_limits<int32_t>::max();
  EXPECT_DEATH(b.ScaleSize(wide), "value fits in int32");
  EXPECT_DEATH(MakeBuffer(ProgramBuffer::IO_INPUT, 1, 1 << 30).UnscaleSize(wide),
               "value fits in int32");
}

TEST(ProgramBufferDeathTest, ScaleBufferNameBindsOnce) {
  ProgramBuffer b = MakeBuffer(ProgramBuffer::IO_INPUT, 1, 1);
  EXPECT_DEATH(b.scale_buffer_name_x_.buffer_name(), "is_late_bound_");
  b.SetScaleBufferName(0, "first");
  // Binding the same name again is allowed, so callers may repeat it; a different name is fatal.
  b.SetScaleBufferName(0, "first");
  EXPECT_EQ(b.scale_buffer_name_x_.buffer_name(), "first");
  EXPECT_DEATH(b.SetScaleBufferName(0, "second"), "buffer_name_ == buffer_name");
}

TEST(ProgramTest, StartAddressAlignment) {
  Program plain("plain");
  EXPECT_FALSE(plain.HasStartAddressAlignment());
  // Without properties the alignment is neutral: step 1 and remainder 0 accept any start.
  EXPECT_EQ(plain.GetStartAddressAlignment(), (StartAddressAlignment{1, 1, 0, 0}));

  Program aligned("aligned");
  aligned.properties().SetIntegerProperty(representation::kStartAddressAlignmentX, 8);
  aligned.properties().SetIntegerProperty(representation::kStartAddressAlignmentY, 4);
  aligned.properties().SetIntegerProperty(representation::kStartAddressAlignmentXOffset, 3);
  EXPECT_TRUE(aligned.HasStartAddressAlignment());
  const StartAddressAlignment a = aligned.GetStartAddressAlignment();
  // The y offset was never set and reads as 0.
  EXPECT_EQ(a, (StartAddressAlignment{8, 4, 3, 0}));
  // The remainder is taken as non-negative: -5 = -1 * 8 + 3 matches the x offset 3, and 8 is a
  // multiple of 4.
  EXPECT_TRUE(a.IsAligned(base::ImageRegion(-5, 9, 8, 9)));
  // x start 3 is aligned, but y start 9 leaves remainder 1, and both axes must match.
  EXPECT_FALSE(a.IsAligned(base::ImageRegion(3, 9, 9, 9)));
  // Starts move down, never up, so the region still covers the old one: x 2 goes to -5, the
  // nearest start below with remainder 3, and y 7 goes to 4. The ends stay.
  EXPECT_EQ(a.AlignRegionStart(base::ImageRegion(2, 9, 7, 9)), base::ImageRegion(-5, 9, 4, 9));
  // Here the start stays and the end grows: width 13 becomes 16, ending at -3 + 16 - 1 = 12, and
  // height 5 becomes 8, ending at 7.
  EXPECT_EQ(StartAddressAlignment::AlignRegionSize(16, 4, base::ImageRegion(-3, 9, 0, 4)),
            base::ImageRegion(-3, 12, 0, 7));
}

TEST(ProgramDeathTest, BadAlignmentProperties) {
  // The x and y steps must be present together; either one alone is fatal, with a different check
  // for each.
  Program only_y("only_y");
  only_y.properties().SetIntegerProperty(representation::kStartAddressAlignmentY, 4);
  EXPECT_DEATH(only_y.HasStartAddressAlignment(),
               "Check failed: !properties\\(\\).HasIntegerProperty\\( "
               "representation::kStartAddressAlignmentY\\) ");
  Program only_x("only_x");
  only_x.properties().SetIntegerProperty(representation::kStartAddressAlignmentX, 4);
  EXPECT_DEATH(only_x.HasStartAddressAlignment(),
               "Check failed: properties\\(\\).HasIntegerProperty\\( "
               "representation::kStartAddressAlignmentY\\) ");
  struct Case {
    int32_t x, y, x_offset, y_offset;
  };
  // A step must be at least 1 and an offset must lie in 0 .. step - 1, so offset 4 with step 4 is
  // rejected.
  for (const Case& c : {Case{0, 4, 0, 0}, Case{4, -1, 0, 0}, Case{4, 4, 4, 0}, Case{4, 4, 0, -1}}) {
    Program bad("stored");
    bad.properties().SetIntegerProperty(representation::kStartAddressAlignmentX, c.x);
    bad.properties().SetIntegerProperty(representation::kStartAddressAlignmentY, c.y);
    bad.properties().SetIntegerProperty(representation::kStartAddressAlignmentXOffset, c.x_offset);
    bad.properties().SetIntegerProperty(representation::kStartAddressAlignmentYOffset, c.y_offset);
    EXPECT_DEATH(bad.GetStartAddressAlignment(),
                 "Invalid start-address alignment .* of program stored");
  }
}

TEST(ProgramTest, BuffersAndSymbols) {
  Program program("p");
  ProgramBufferDescription d;
  d.name = "in";
  program.AddBuffer(ProgramBuffer(d));
  d.name = "out";
  program.AddBuffer(ProgramBuffer(d));
  // The result points into the program's own buffer list, not at a copy.
  EXPECT_EQ(program.FindBuffer("out"), &program.buffers()[1]);
  EXPECT_EQ(program.FindBuffer("absent"), nullptr);
  EXPECT_EQ(program.symbol_table().symbols().at("out").value, 1);
  // A second buffer of a taken name would get another index: a conflicting symbol.
  EXPECT_DEATH(program.AddBuffer(ProgramBuffer(d)), "Conflicting symbol value for out");
  EXPECT_FALSE(program.IsLineBufferMapped("in"));
  EXPECT_DEATH(program.GetLineBufferMapping("in"),
               "Check failed: IsLineBufferMapped\\(buffer_name\\) ");
  EXPECT_EQ(program.GetTraversalStride(), (Point32{16, 16}));
  // The stride is defined for the fixed raster scan alone, so another traversal type makes the
  // query fatal.
  TraversalMethod other;
  other.type = 1;
  program.set_traversal_method(other);
  EXPECT_DEATH(program.GetTraversalStride(),
               "TraversalMethod::FIXED_RASTER_SCAN == traversal_method_.type \\(0 vs. 1\\)");
  EXPECT_EQ(program.code_form(), 3);
  EXPECT_FALSE(program.HasManualImageRegionOverrides());
  EXPECT_EQ(program.processor()->GetProgram(), &program);
}

TEST(StringsTest, SplitAndJoin) {
  struct Case {
    std::string text;
    char delimiter;
    bool trim;
    std::vector<std::string> tokens;
  };
  // Empty tokens are dropped, so "a::b" gives two tokens and ":" none. Trimming comes before that
  // test: the lone space in "x,, ,y" vanishes too.
  const Case cases[] = {
      {"a::b", ':', false, {"a", "b"}},       {"", ':', true, {}},
      {" in : 2 \t", ':', true, {"in", "2"}}, {" in : 2 ", ':', false, {" in ", " 2 "}},
      {"x,, ,y", ',', true, {"x", "y"}},      {":", ':', false, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SplitString(c.text, c.delimiter, c.trim), c.tokens) << c.text;
  EXPECT_EQ(JoinStrings({"one"}, '.'), "one");
  EXPECT_EQ(JoinStrings({"a", "b", "c"}, '.'), "a.b.c");
  EXPECT_EQ(JoinStrings({}, '.'), "");
}

}  // namespace

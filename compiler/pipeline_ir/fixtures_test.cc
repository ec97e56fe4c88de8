// The fixtures are text-format IRs that protoc encoded at build time: they
// are parsed from the wire, dumped and built into compiled applications.
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/mapping/compiled_application.h"
#include "compiler/pipeline_ir/pipeline_ir_util.h"
#include "compiler/pipeline_ir/proto/pipeline_ir.pb.h"
#include "compiler/pipeline_ir/stream_operators.h"
#include "hardware/interfaces/ipu_description.h"

namespace pipeline_ir {
namespace {

// A file that cannot be opened records a failure but does not end the test; the caller then gets
// an empty string. Binary mode keeps wire bytes unchanged.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  std::stringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

// The directory is set by the build. A parse error is recorded with the fixture's name, and the
// message is still returned, so later checks in the same test may fail as a consequence.
PipelineIr LoadFixture(const std::string& name) {
  const std::string wire = ReadFile(std::string(PIPELINE_IR_FIXTURE_DIR) + "/" + name + ".pb");
  PipelineIr ir;
  EXPECT_TRUE(ir.ParseFromArray(wire.data(), static_cast<int>(wire.size()))) << name;
  return ir;
}

// Sets just the size of the processor array and leaves the rest of the description at its
// defaults.
hardware::IpuDescription SimdDescription(int width, int height) {
  hardware::IpuDescription desc;
  desc.stp_desc.simd_width_ = width;
  desc.stp_desc.simd_height_ = height;
  return desc;
}

// Attaches zeroed host memory of the blob's full size, as jobs do.
void AttachMemory(mapping::DataBlob* blob) {
  // The size is in bytes: 8 entries of INT16 give 16. The blob must receive its full size because
  // the tests compare its whole image.
  const int32_t size = static_cast<int32_t>(
      blob->num_entries() * common::software::GetDataTypeSizeInBytes(blob->data_type()));
  // The trailing parentheses zero the array. Without them, entries that no test sets would hold
  // arbitrary bytes and the image comparisons would not be repeatable.
  std::unique_ptr<uint8_t[]> memory(new uint8_t[size]());
  blob->SetHostMemory(std::move(memory), size);
}

// Copies the host bytes, so AttachMemory must have run before. Later writes to the blob do not
// change the returned copy.
std::vector<uint8_t> Image(const mapping::DataBlob& blob) {
  return std::vector<uint8_t>(blob.host_address(), blob.host_address() + blob.host_size_in_bytes());
}

TEST(FixturesTest, WireFormMatchesTheTextSource) {
  for (const char* name : {"copy_cluster", "data_blob_cluster", "two_stage_cluster"}) {
    PipelineIr from_text;
    const std::string text = ReadFile(std::string(PIPELINE_IR_PROTO_ROOT) +
                                      "/compiler/pipeline_ir/testdata/" + name + ".textproto");
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &from_text)) << name;
    // Compares the messages field by field rather than as bytes, so the check does not depend on
    // how the encoder ordered its output. A fixture that no longer matches its text source fails
    // here.
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(LoadFixture(name), from_text))
        << name;
  }
}

// Pins the complete text of the stream operator, so a change in wording, order or spacing shows up
// here. The values also hang together: buffer 0 spans columns -4 to 643 because edge 2 reads 4
// columns beyond 0 to 639 on both sides. Buffer 1 starts at 6048, the size of buffer 0, and its
// 20480 bytes are 640 columns by 16 rows at 2 bytes.
TEST(FixturesTest, CopyClusterDump) {
  const PipelineIr ir = LoadFixture("copy_cluster");
  std::ostringstream os;
  os << ir;
  EXPECT_EQ(os.str(),
            "### Pipeline IR: \n"
            "Name: IpuCopyHalide_cluster0\n"
            "Target device hash: 6\n"
            "Pipeline graph: \n"
            "  stage 0: transfer, __input, uint16, dim: 3, in, streaming, (input: output: 0)\n"
            "  stage 1: compute,  copy, (input: 0 output: 1)\n"
            "  stage 2: transfer, __output, uint16, dim: 3, out, streaming, (input: 1 output:)\n"
            "  buffer 0: __input, inout, const(0), (writer: 0 reader: 1)\n"
            "  buffer 1: copy, inout, (writer: 1 reader: 2)\n"
            "\n"
            "Pipeline Shape: \n"
            "  stage 0: 0:639/0:479/0:0\n"
            "  stage 1: 0:639/0:479\n"
            "  stage 2: 0:639/0:479/0:0\n"
            "\n"
            "  buffer 0: -4:643/0:479/0:0\n"
            "  buffer 1: 0:639/0:479/0:0\n"
            "\n"
            "Pipeline Reshape Info: \n"
            "  Stage-node map:\n"
            "    stage 0: [10]\n"
            "    stage 1: [11]\n"
            "    stage 2: [12]\n"
            "  Buffer-node map:\n"
            "    buffer 0: 20\n"
            "    buffer 1: 21\n"
            "  Seed stages:\n"
            "    seed: stage 2: split alignment 16\n"
            "  Pre-alignment:\n"
            "    node 11: 16:0/1:0\n"
            "  Post-alignment:\n"
            "    node 10: 64:0/4:0\n"
            "    node 11: 16:0/16:0\n"
            "    node 12: 64:0/4:0\n"
            "  Parameter patch info:\n"
            "    scale:  stage 1, dimension 0, parameter __scale_x, edges  2 1\n"
            "  Global reduction stages:\n"
            "    stage 1\n"
            "  Repeat image buffers: :\n"
            "    buffer 0\n"
            "  Data edges:\n"
            "    edge 0: node 21 -> node 12 (in): s=1,d=1,o=0:0/s=1,d=1,o=0:0\n"
            "    edge 1: node 11 -> node 21 (out): s=1,d=1,o=0:0/s=1,d=1,o=0:0\n"
            "    edge 2: node 20 -> node 11 (in): s=1,d=1,o=-4:4/s=1,d=1,o=0:0\n"
            "    edge 3: node 10 -> node 20 (out): s=1,d=1,o=0:0/s=1,d=1,o=0:0\n"
            "\n"
            "Pipeline Configurations: \n"
            "  buffer 0: sb_size[fb_rows 4,sb_rows 8,sb_cols 32,fb_offset -4,reuse_rows 0]\n"
            "  buffer 1: fb_size[fb_rows 16,reuse_rows 0]\n"
            "  stage 0: dma transfer sheet_size 64/4, stripe_height 8\n"
            "  stage 2: dma transfer sheet_size 64/4, stripe_height 16\n"
            "  stage 0: stride 64:8\n"
            "  stage 1: stride 16:16\n"
            "  stage 2: stride 64:16\n"
            "\n"
            "Pipeline Mapping: \n"
            "  stage 0: DMA0: buffer 0 -> ch 0, \n"
            "  stage 1: STP1: \n"
            "  stage 2: DMA0: buffer 1 -> ch 3, \n"
            "  buffer 0: LBP0: lb_id:0,fb:0,sb:5568,size:6048, \n"
            "  buffer 1: LBP0: lb_id:1,fb:6048,sb:0,size:20480, \n"
            "\n"
            "Pipeline Symbol Tables: \n"
            "\n"
            "\n");
}

TEST(FixturesTest, CopyClusterHasNoDataBlobs) {
  // Not const, unlike in the other tests, because the binaries are cleared from this very message
  // further down.
  PipelineIr ir = LoadFixture("copy_cluster");
  auto application = mapping::CompiledApplication::FromPipelineIr(ir, SimdDescription(16, 16));
  EXPECT_TRUE(application->memory_blobs().empty());
  EXPECT_TRUE(application->emulate_32bit_io());
  EXPECT_EQ(application->program_type(), 1);

  ClearPisaBinaries(&ir);
  // Stage 1 is the compute stage of this cluster. Clearing removes the program contents from its
  // oneof but keeps the program's name, so the stage can still be identified.
  const KernelProgram& program = ir.pipeline_graph().stage_map().at(1).program();
  EXPECT_EQ(program.program_case(), KernelProgram::PROGRAM_NOT_SET);
  EXPECT_EQ(program.name(), "copy");
}

TEST(FixturesTest, DataBlobClusterMemoryImages) {
  const PipelineIr ir = LoadFixture("data_blob_cluster");
  auto application = mapping::CompiledApplication::FromPipelineIr(ir, SimdDescription(16, 16));
  const auto& blobs = application->memory_blobs();
  // Fatal on purpose: the lines below index three blobs, which must not happen with a shorter
  // list.
  ASSERT_EQ(blobs.size(), 3u);

  // Ids follow ascending buffer id: 2 (constants), 3 (LUT), 4 (block constants).
  mapping::DataBlob* params = blobs[0]->ToDataBlob();
  mapping::DataBlob* lut = blobs[1]->ToDataBlob();
  mapping::DataBlob* weights = blobs[2]->ToDataBlob();
  EXPECT_EQ(params->name(), "__blend.ipu_params.data");
  EXPECT_EQ(params->buffer_name(), "__blend.ipu_params");
  EXPECT_EQ(params->data_type(), common::software::DATA_TYPE_INT16);
  EXPECT_EQ(params->num_entries(), 8);
  // The names come back in alphabetical order, not by their place in memory; an underscore sorts
  // before the letter b.
  EXPECT_EQ(
      params->GetParameterNames(),
      (std::vector<std::string>{"__blend.ipu_params", "__gain", "blend.end.0", "blend.start.0"}));
  EXPECT_EQ(lut->data_type(), common::software::DATA_TYPE_UINT8);
  EXPECT_EQ(lut->num_entries(), 256);
  EXPECT_EQ(lut->partition_parameters().partition_bits_, 2);
  EXPECT_EQ(lut->partition_parameters().vector_bits, 4);
  EXPECT_EQ(weights->dimensions(), 3);
  EXPECT_EQ(weights->num_entries(), 16 * 16 * 4);
  // Blob ids count from 0 in list order, so this blob has id 2 although it belongs to buffer 4.
  EXPECT_EQ(blobs[2]->id(), 2);

  const mapping::IpuMemoryLocation& location = params->first_location();
  EXPECT_EQ(location.memory_identifier.node.node_type, mapping::STP_NODE);
  EXPECT_EQ(location.memory_identifier.node.id, 1);
  EXPECT_EQ(location.memory_identifier.type, mapping::STP_SCALAR_CONSTANT_MEMORY);
  EXPECT_EQ(location.offset, 64);

  // Host memory has to be attached before parameters are written, since SetParameter stores into
  // it.
  AttachMemory(params);
  params->SetParameter("blend.start.0", 0, 0);
  params->SetParameter("blend.end.0", 639, 0);
  params->SetParameter("__gain", -2, 0);
  params->SetParameter("__blend.ipu_params", 0x1234, 7);  // last entry via array index
  // Entries are 16-bit and little-endian: 639 is 0x027f and appears as 7f 02 in entry 2, -2
  // appears as fe ff in entry 3, and 0x1234 ends the image as 34 12. Entries nobody wrote stay
  // zero.
  EXPECT_EQ(Image(*params), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00, 0x7f, 0x02, 0xfe, 0xff,
                                                  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x34, 0x12}));
  EXPECT_EQ(params->GetParameter("blend.end.0", 0), 639);
  // Reading back must extend the sign of the 16-bit entry: the stored 0xfffe comes back as -2, not
  // as 65534.
  EXPECT_EQ(params->GetParameter("__gain", 0), -2);

  // Builds the lookups read below, which sort blobs by the memory they are placed in: the LUT and
  // the weights count as vector blobs, the parameters as scalar constants of processor 1.
  application->IndexBlobsByLocation();
  EXPECT_EQ(application->vector_blobs(), (std::vector<mapping::DataBlob*>{lut, weights}));
  ASSERT_TRUE(application->HasStpScalarConstants(1));
  // Nothing is placed on processor 2, and the query reports that as false.
  EXPECT_FALSE(application->HasStpScalarConstants(2));
  ASSERT_EQ(application->GetStpScalarConstants(1).size(), 1u);

  std::ostringstream text;
  text << *lut;
  // The text says null and size 0 because host memory was attached to the parameters but not to
  // the LUT.
  EXPECT_EQ(text.str(), "[__lut.data:__lut:data:uint8:null:size 0:stp1[stp_vector_broadcast][0]:]");
}

TEST(FixturesTest, TwoStageClusterScalarListsByOffset) {
  const PipelineIr ir = LoadFixture("two_stage_cluster");
  auto application = mapping::CompiledApplication::FromPipelineIr(ir, SimdDescription(16, 16));
  const auto& blobs = application->memory_blobs();
  ASSERT_EQ(blobs.size(), 3u);
  mapping::DataBlob* blur_x = blobs[0]->ToDataBlob();
  mapping::DataBlob* blur_y = blobs[1]->ToDataBlob();
  mapping::DataBlob* coeffs = blobs[2]->ToDataBlob();
  // The coefficients are read on two processors. They stay one blob with two locations instead of
  // two copies, so a parameter needs to be set once.
  EXPECT_EQ(coeffs->ipu_locations().size(), 2u);

  for (mapping::DataBlob* blob : {blur_x, blur_y, coeffs}) AttachMemory(blob);
  blur_x->SetParameter("blur_x.start.0", 0, 0);
  blur_x->SetParameter("blur_x.end.0", 255, 0);
  blur_y->SetParameter("blur_y.start.1", -2, 0);
  blur_y->SetParameter("blur_y.end.1", 129, 0);
  coeffs->SetParameter("__coeffs", 1, 0);
  coeffs->SetParameter("__coeffs", 2, 1);
  coeffs->SetParameter("__coeffs", 1, 2);
  EXPECT_EQ(Image(*blur_x), (std::vector<uint8_t>{0, 0, 0, 0, 0xff, 0, 0, 0}));
  // In entry 1, -2 is stored as fe ff; in entry 2, 129 is 0x81 with a zero high byte. Entries 0
  // and 3 are not written.
  EXPECT_EQ(Image(*blur_y), (std::vector<uint8_t>{0, 0, 0xfe, 0xff, 0x81, 0, 0, 0}));
  EXPECT_EQ(Image(*coeffs), (std::vector<uint8_t>{1, 0, 2, 0, 1, 0}));

  // The shared buffer's blob serves both processors; each list is sorted by offset.
  application->IndexBlobsByLocation();
  const auto& stp1 = application->GetStpScalarConstants(1);
  const auto& stp2 = application->GetStpScalarConstants(2);
  ASSERT_EQ(stp1.size(), 2u);
  ASSERT_EQ(stp2.size(), 2u);
  // The blob list has blur_x before the coefficients, but here the coefficients come first because
  // they lie at offset 0. On processor 2 the same blob is at offset 16 and comes second.
  EXPECT_EQ(stp1[0].first, coeffs);
  EXPECT_EQ(stp1[0].second.offset, 0);
  EXPECT_EQ(stp1[1].first, blur_x);
  EXPECT_EQ(stp2[0].first, blur_y);
  EXPECT_EQ(stp2[1].first, coeffs);
  EXPECT_EQ(stp2[1].second.offset, 16);

  mapping::IpuNodeIdentifier stp2_node{mapping::STP_NODE, 2};
  EXPECT_EQ(application->FindDataBlob(stp2_node, "__coeffs"), coeffs);
  // The search is limited to the given node: blur_x has this parameter, but its blob is on
  // processor 1, so processor 2 yields null.
  EXPECT_EQ(application->FindDataBlob(stp2_node, "blur_x.start.0"), nullptr);
}

}  // namespace
}  // namespace pipeline_ir

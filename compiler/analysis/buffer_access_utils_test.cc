/*
 * Checks the access lists for each source they can come from: default, instruction scan (flat code
 * and blocks) and ready-made lists, plus the fatal cases. Each test builds a small pipeline,
 * changes one stage's program and compares the list as text, so a failure shows the whole order at
 * once. The expected order is part of what is tested, not just the set of pairs.
 */
#include "compiler/analysis/buffer_access_utils.h"

#include <string>
#include <vector>

#include "compiler/mapping/pipeline_runner_test_pipelines.h"
#include "compiler/representation/program_properties.h"
#include "gtest/gtest.h"

namespace {

using namespace sizing_testing;

// "<program buffer>:<type>" per pair, "null:<type>" for a missing buffer.
std::vector<std::string> Describe(const base::IndexedList<analysis::BufferAccessPair>& list) {
  // Indexed by the numeric value of BufferAccessType, so the order here must follow the enum: 0 is
  // read_start, 3 is write_finish.
  static const char* const kTypes[] = {"read_start", "read_finish", "write_start", "write_finish"};
  std::vector<std::string> texts;
  for (const analysis::BufferAccessPair& pair : list) {
    texts.push_back((pair.buffer ? pair.buffer->program_buffer_name() : "null") + ":" +
                    kTypes[pair.type]);
  }
  return texts;
}

using Texts = std::vector<std::string>;

// The stages "out" and "in" touch one image buffer each, so only one half of the default list
// shows up. "blur" has both an input and an output and no loads or stores yet, which makes the
// order visible: its write pair precedes its read pair.
TEST(BufferAccessListTest, DefaultListsPutWritesBeforeReads) {
  std::unique_ptr<PipelineBuilder> b = MakeStencil();
  EXPECT_EQ(Describe(analysis::BufferAccessList(b->stage("out"), false)),
            (Texts{"output:read_start", "output:read_finish"}));
  EXPECT_EQ(Describe(analysis::BufferAccessList(b->stage("in"), true)),
            (Texts{"input:write_start", "input:write_finish"}));
  EXPECT_EQ(Describe(analysis::BufferAccessList(b->stage("blur"), false)),
            (Texts{"output:write_start", "output:write_finish", "input:read_start",
                   "input:read_finish"}));
}

TEST(BufferAccessListTest, InstructionsGiveStartsInProgramOrderThenAllFinishes) {
  std::unique_ptr<PipelineBuilder> b = MakeStencil();
  std::vector<std::unique_ptr<Instruction>> code;
  code.push_back(Load("input"));
  code.push_back(std::make_unique<Instruction>(7, 0));  // no buffer access
  code.push_back(Store("output"));
  // A second load of the same buffer repeats an existing read start and leaves no trace in the
  // expected list.
  code.push_back(Load("input"));
  SetCode(b->stage("blur"), std::move(code));
  EXPECT_EQ(Describe(analysis::BufferAccessList(b->stage("blur"), false)),
            (Texts{"input:read_start", "output:write_start", "input:read_finish",
                   "output:write_finish"}));
}

TEST(BufferAccessListTest, AccumulateReadsThenWritesAndALaterLoadAddsNothing) {
  std::unique_ptr<PipelineBuilder> b = MakeSelfAccumulator();
  std::vector<std::unique_ptr<Instruction>> code;
  // One accumulate instruction yields two starts, read before write, on the same buffer. The load
  // of "acc" that follows finds its read start already present.
  code.push_back(Accumulate("acc"));
  code.push_back(Load("acc"));
  code.push_back(Load("input"));
  code.push_back(Store("output"));
  // Carries the load bit and the read bit, yet opcode 162 makes the scan return before either has
  // an effect.
  auto ignored = std::make_unique<Instruction>(162, 0x80 | 0x40000);
  ignored->AddInputOperand(std::make_unique<Operand>("input", 0, 0));
  code.push_back(std::move(ignored));
  code.push_back(Store("elsewhere"));
  SetCode(b->stage("sum"), std::move(code));
  // Finishes: IN/ACCUM program buffers (input, acc) then ACCUM/OUT (acc,
  // output); a store to a buffer the stage lacks gives a null pair.
  EXPECT_EQ(Describe(analysis::BufferAccessList(b->stage("sum"), false)),
            (Texts{"acc:read_start", "acc:write_start", "input:read_start", "output:write_start",
                   "null:write_start", "input:read_finish", "acc:read_finish", "acc:write_finish",
                   "output:write_finish"}));
}

// Here the program's code item is a block, so the scan has to descend into its instructions.
// Storing before loading puts the write start first, while the finishes still list the read before
// the write: their order does not depend on the code.
TEST(BufferAccessListTest, BlocksAreWalkedInOrder) {
  std::unique_ptr<PipelineBuilder> b = MakeStencil();
  Program* program = b->program("blur");
  auto block = std::make_unique<InstructionBlock>();
  block->AddInstruction(Store("output"));
  block->AddInstruction(Load("input"));
  program->AddCode(std::move(block));
  EXPECT_EQ(Describe(analysis::BufferAccessList(b->stage("blur"), false)),
            (Texts{"output:write_start", "input:read_start", "input:read_finish",
                   "output:write_finish"}));
}

TEST(BufferAccessListTest, ReadyMadeListOfTheRequestedAxis) {
  std::unique_ptr<PipelineBuilder> b = MakeStencil();
  // The first list is for x (true), the second for y (false). The numbers are BufferAccessType
  // values, so {"output", 2} is a write start. The y list holds {"input", 0} twice, and both must
  // survive, unlike in the instruction scan.
  b->SetAccessLists(b->stage("blur"), {{"output", 2}, {"output", 3}},
                    {{"input", 0}, {"output", 2}, {"input", 0}, {"input", 1}, {"output", 3}});
  EXPECT_EQ(Describe(analysis::BufferAccessList(b->stage("blur"), true)),
            (Texts{"output:write_start", "output:write_finish"}));
  EXPECT_EQ(Describe(analysis::BufferAccessList(b->stage("blur"), false)),
            (Texts{"input:read_start", "output:write_start", "input:read_start",
                   "input:read_finish", "output:write_finish"}));
}

TEST(BufferAccessListDeathTest, ReadyMadeNameTheStageLacksIsFatal) {
  std::unique_ptr<PipelineBuilder> b = MakeStencil();
  // "output" is written, not read, by blur.
  b->SetAccessLists(b->stage("blur"), {}, {{"output", 0}});
  // Type 0 is a read, so the name is looked up among the inputs of "blur", where "output" is not
  // found.
  EXPECT_DEATH(analysis::BufferAccessList(b->stage("blur"), false),
               "Check failed: buffer != nullptr ");
}

TEST(BufferAccessListDeathTest, ConsumeAndCommitNeedsReadyMadeLists) {
  std::unique_ptr<PipelineBuilder> b = MakeStencil();
  b->program("blur")->properties().SetIntegerProperty(representation::kOptionConsumeAndCommit, 1);
  EXPECT_DEATH(
      analysis::BufferAccessList(b->stage("blur"), false),
      "Check failed: !program->IsOptionSet\\(representation::kOptionConsumeAndCommit\\) ");
  // The consume-and-commit check runs first, so this option has to be cleared again before the
  // traversal-loops check can be reached.
  b->program("blur")->properties().SetIntegerProperty(representation::kOptionConsumeAndCommit, 0);
  b->program("blur")->properties().SetIntegerProperty(representation::kOptionTraversalLoops, 1);
  EXPECT_DEATH(analysis::BufferAccessList(b->stage("blur"), false),
               "Check failed: !program->IsOptionSet\\(representation::kOptionTraversalLoops\\) ");
}

}  // namespace

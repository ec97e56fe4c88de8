/*
 * Exercises registration and creation with two small operator classes that the macros register
 * during static initialisation, one key being registered twice. The tests cover lookup by message
 * name and by explicit key, replacement, the defaults of the base class and the fatal exit on
 * unknown keys.
 */
#include "nn/registry.h"

#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "nn/testing/test_operators.h"

namespace norvane {
namespace tessel {
namespace {

// An operator that overrides nothing but Compute.
class Plain : public Operator {
 public:
  explicit Plain(const OperatorProto& proto) : Operator(proto) {}
  void Compute(const InputList&, OutputList*) override {}
};
class Replacement : public Plain {
 public:
  using Plain::Plain;
};

REGISTER_TESSEL_OPERATOR("RegistryTestPlain", Plain);
REGISTER_TESSEL_OPERATOR("RegistryTestTwice", Plain);
// Static initialisers within one source file run in order of definition, so this registration is
// the later one and wins.
REGISTER_TESSEL_OPERATOR("RegistryTestTwice", Replacement);

OperatorProto Proto(const std::string& type) {
  OperatorProto p;
  p.set_name(type);
  p.add_input("x");
  return p;
}

TEST(OperatorRegistryTest, CreatesByTypeNameAndKeepsTheMessage) {
  testing::LinkTestOperators();
  std::unique_ptr<Operator> op(OperatorRegistry::CreateOperator(Proto("RegistryTestPlain")));
  // The assertion ends the test on null, before op is dereferenced below.
  ASSERT_NE(dynamic_cast<Plain*>(op.get()), nullptr);
  EXPECT_EQ(op->proto().input(0), "x");
  EXPECT_EQ(op->DebugString(), "Operator 'RegistryTestPlain'");
  // The key alone picks the factory; Create does not compare it with the message's name, so the
  // two may differ.
  std::unique_ptr<Operator> add(OperatorRegistry::Create("TestAdd", Proto("Gemm")));
  EXPECT_EQ(add->DebugString(), "Operator 'Gemm'");  // the message names the kind
}

TEST(OperatorRegistryTest, ALaterRegistrationReplacesTheEarlier) {
  std::unique_ptr<Operator> op(OperatorRegistry::CreateOperator(Proto("RegistryTestTwice")));
  EXPECT_NE(dynamic_cast<Replacement*>(op.get()), nullptr);
  EXPECT_LE(OperatorRegistry::Map().load_factor(), 1.0f);
}

TEST(OperatorRegistryTest, BaseBehaviourReportsNothing) {
  Plain op(Proto("RegistryTestPlain"));
  Operator::InputList in;
  Operator::OutputList out;
  EXPECT_EQ(op.EstimateOperationCount(in, out), 0);
  std::vector<float> a = {1}, b = {2}, c = {3}, d = {4};
  EXPECT_FALSE(op.GetMinMaxRanges(&a, &b, &c, &d));
  EXPECT_EQ(a, std::vector<float>{1});
  EXPECT_EQ(d, std::vector<float>{4});
  op.SetSlicedRangeRecording(true);
  Tensor<float> ranges;
  EXPECT_FALSE(op.GetSlicedRanges(&ranges));
  EXPECT_EQ(ranges.count(), 0);
}

TEST(OperatorRegistryDeathTest, UnknownTypesAreFatal) {
  // Lookup is case-sensitive, so "testadd" does not find "TestAdd".
  for (const char* key : {"testadd", ""}) {
    // The death message is matched as a regular expression, hence the escaped parentheses.
    const std::string message =
        std::string("Check failed: registry_.count\\(key\\) != 0 Key ") + key + " not found.";
    EXPECT_DEATH(OperatorRegistry::CreateOperator(Proto(key)), message) << key;
  }
}

}  // namespace
}  // namespace tessel
}  // namespace norvane

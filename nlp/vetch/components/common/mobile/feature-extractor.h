// Feature functions over sentences (token lists), the extractors that run the
// functions of one feature model, and the embedding extractor that holds one
// extractor per embedding space and reads its set-up from task parameters.
//
// Set-up errors that come from model values (an unknown function name, a
// function's own refusal) make Setup/Init return false after an ERROR log;
// the owner then stays unusable. Malformed parameter texts remain fatal.
#ifndef NLP_VETCH_COMPONENTS_COMMON_MOBILE_FEATURE_EXTRACTOR_H_
#define NLP_VETCH_COMPONENTS_COMMON_MOBILE_FEATURE_EXTRACTOR_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "nlp/vetch/components/common/mobile/feature-extractor.pb.h"
#include "nlp/vetch/components/common/mobile/feature-types.h"
#include "nlp/vetch/components/common/mobile/task-context.h"
#include "nlp/vetch/opensource/fel/registry.h"

namespace nlp_vetch {
namespace mobile {

// Tokens, each "^" + characters + "$".
using Sentence = std::vector<std::string>;

class GenericFeatureExtractor;

// A feature function configured by its descriptor.
class GenericFeatureFunction {
 public:
  GenericFeatureFunction() = default;
  GenericFeatureFunction(const GenericFeatureFunction&) = delete;
  GenericFeatureFunction& operator=(const GenericFeatureFunction&) = delete;
  virtual ~GenericFeatureFunction() = default;

  // Both return false (after an ERROR log) when the function cannot work.
  virtual bool Setup(TaskContext* /*context*/) { return true; }
  virtual bool Init(TaskContext* /*context*/) { return true; }
  virtual void RequestWorkspaces(WorkspaceRegistry* /*registry*/) {}

  // Appends the function's feature types (its one type, once Init set it).
  virtual void GetFeatureTypes(std::vector<FeatureType*>* types) const;
  // Its type: the one set by Init, else the only one GetFeatureTypes gives,
  // else null.
  virtual FeatureType* GetFeatureType() const;

  // The first parameter `name` of the descriptor; "" when absent.
  std::string GetParameter(const std::string& name) const;
  // `default_value` when empty; otherwise strtol base 0, fatal when the text
  // is not wholly a number.
  int GetIntParameter(const std::string& name, int default_value) const;
  // `default_value` when empty; "true" / "false"; anything else is fatal.
  bool GetBoolParameter(const std::string& name, bool default_value) const;

  // The descriptor's name, else [prefix "."] + its FML form, trimmed.
  std::string FunctionName() const;

  const FeatureFunctionDescriptor* descriptor() const { return descriptor_; }
  void set_descriptor(const FeatureFunctionDescriptor* d) { descriptor_ = d; }
  void set_extractor(const GenericFeatureExtractor* e) { extractor_ = e; }
  void set_prefix(const std::string& prefix) { prefix_ = prefix; }

 protected:
  // Takes ownership; a second type is fatal.
  void set_feature_type(FeatureType* type);
  FeatureType* feature_type() const { return feature_type_.get(); }

 private:
  const GenericFeatureExtractor* extractor_ = nullptr;     // not owned
  const FeatureFunctionDescriptor* descriptor_ = nullptr;  // owned by the extractor
  std::string prefix_;
  std::unique_ptr<FeatureType> feature_type_;
};

// A feature function over sentences, created by name from the
// "light sentence feature function" registry.
class FeatureFunction : public GenericFeatureFunction, public RegisterableClass<FeatureFunction> {
 public:
  virtual void Preprocess(WorkspaceSet* /*workspaces*/, Sentence* /*sentence*/) {}
  // Appends (type, Compute) unless Compute gives -1. Not reentrant: functions
  // may keep scratch state between calls.
  virtual void Evaluate(const WorkspaceSet& workspaces, const Sentence& sentence,
                        FeatureVector* result);
  virtual int64_t Compute(const WorkspaceSet& /*workspaces*/, const Sentence& /*sentence*/) {
    return -1;
  }
};
template <>
ComponentRegistry* RegisterableClass<FeatureFunction>::registry();

class GenericFeatureExtractor {
 public:
  GenericFeatureExtractor() = default;
  GenericFeatureExtractor(const GenericFeatureExtractor&) = delete;
  GenericFeatureExtractor& operator=(const GenericFeatureExtractor&) = delete;
  virtual ~GenericFeatureExtractor() = default;

  // Parses the feature model (fatal on syntax errors) and creates its
  // functions; false when a function name is not registered.
  bool Parse(const std::string& source);

  const FeatureExtractorDescriptor& descriptor() const { return descriptor_; }
  const std::vector<FeatureType*>& feature_types() const { return feature_types_; }

 protected:
  virtual bool InitializeFeatureFunctions() = 0;
  virtual void GetFeatureTypes(std::vector<FeatureType*>* types) const = 0;
  // Collects and numbers the types; a negative domain size is fatal.
  void InitializeFeatureTypes();

  FeatureExtractorDescriptor descriptor_;
  std::vector<FeatureType*> feature_types_;  // owned by the functions
};

class FeatureExtractor : public GenericFeatureExtractor {
 public:
  bool Setup(TaskContext* context);
  bool Init(TaskContext* context);
  void RequestWorkspaces(WorkspaceRegistry* registry);
  void Preprocess(WorkspaceSet* workspaces, Sentence* sentence);
  // Appends the values of every function, in descriptor order.
  void ExtractFeatures(const WorkspaceSet& workspaces, const Sentence& sentence,
                       FeatureVector* result);

 protected:
  bool InitializeFeatureFunctions() override;
  void GetFeatureTypes(std::vector<FeatureType*>* types) const override;

 private:
  std::vector<std::unique_ptr<FeatureFunction>> functions_;
};

// The embedding spaces' configuration, read from "<prefix>_features",
// "<prefix>_embedding_names", "<prefix>_embedding_dims" and
// "<prefix>_add_varlen_strings" (lists separated by ';').
class GenericEmbeddingFeatureExtractor {
 public:
  GenericEmbeddingFeatureExtractor() = default;
  GenericEmbeddingFeatureExtractor(const GenericEmbeddingFeatureExtractor&) = delete;
  GenericEmbeddingFeatureExtractor& operator=(const GenericEmbeddingFeatureExtractor&) = delete;
  virtual ~GenericEmbeddingFeatureExtractor() = default;

  virtual std::string ArgPrefix() const = 0;
  // Reads the parameters; the dimension texts must be numbers (fatal).
  virtual bool Setup(TaskContext* context);
  virtual bool Init(TaskContext* context) = 0;
  virtual void RequestWorkspaces(WorkspaceRegistry* registry) = 0;

  std::string GetParamName(const std::string& name) const { return ArgPrefix() + "_" + name; }
  int NumEmbeddings() const { return static_cast<int>(embedding_dims_.size()); }
  const std::vector<std::string>& embedding_fml() const { return embedding_fml_; }
  const std::vector<std::string>& embedding_names() const { return embedding_names_; }
  const std::vector<int>& embedding_dims() const { return embedding_dims_; }

 private:
  std::vector<std::string> embedding_fml_;
  std::vector<std::string> embedding_names_;
  std::vector<int> embedding_dims_;
  bool add_strings_ = false;
};

class EmbeddingFeatureExtractor : public GenericEmbeddingFeatureExtractor {
 public:
  bool Setup(TaskContext* context) override;
  bool Init(TaskContext* context) override;
  void RequestWorkspaces(WorkspaceRegistry* registry) override;

  // Number of feature models (one extractor each).
  int NumExtractors() const { return static_cast<int>(extractors_.size()); }
  const FeatureExtractor& extractor(int i) const { return *extractors_[i]; }
  WorkspaceRegistry* mutable_workspace_registry() { return &workspace_registry_; }

  // Fills features[i] from extractor i; `features` must hold NumExtractors()
  // vectors. Functions may rewrite the sentence while preprocessing.
  void ExtractFeatures(Sentence* sentence, std::vector<FeatureVector>* features);

 private:
  std::vector<std::unique_ptr<FeatureExtractor>> extractors_;
  WorkspaceRegistry workspace_registry_;
};

class LangIdEmbeddingFeatureExtractor : public EmbeddingFeatureExtractor {
 public:
  std::string ArgPrefix() const override { return "language_identifier"; }
};

}  // namespace mobile
}  // namespace nlp_vetch

#endif  // NLP_VETCH_COMPONENTS_COMMON_MOBILE_FEATURE_EXTRACTOR_H_

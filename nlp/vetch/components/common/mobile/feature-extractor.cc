/*
 * Builds feature functions from textual descriptions and runs them over a sentence to fill one
 * feature vector per embedding space. EmbeddingFeatureExtractor owns a FeatureExtractor for each
 * description, and that one owns the functions. Setup must come first, since it parses the
 * descriptions and creates the functions; Init then numbers their feature types, and extraction
 * follows. Failures in Setup and Init stop at the first function or extractor that reports one.
 */
#include "nlp/vetch/components/common/mobile/feature-extractor.h"

#include "base/logging.h"
#include "nlp/vetch/components/common/mobile/fml-parser.h"
#include "nlp/vetch/components/common/mobile/utils.h"

namespace nlp_vetch {
namespace mobile {

template <>
ComponentRegistry* RegisterableClass<FeatureFunction>::registry() {
  // Created on first use and never deleted, so static initialisers can reach it in any order.
  static ComponentRegistry* const registry =
      new ComponentRegistry("light sentence feature function");
  return registry;
}

void GenericFeatureFunction::GetFeatureTypes(std::vector<FeatureType*>* types) const {
  if (feature_type_ != nullptr) types->push_back(feature_type_.get());
}

FeatureType* GenericFeatureFunction::GetFeatureType() const {
  if (feature_type_ != nullptr) return feature_type_.get();
  std::vector<FeatureType*> types;
  GetFeatureTypes(&types);
  // Without a type of its own, the function answers only if exactly one type is listed; none or
  // several give null.
  return types.size() == 1 ? types[0] : nullptr;
}

// A missing descriptor, an unknown name and an empty value all give an empty string, which the
// typed getters below take as "use the default". The first of several equal names wins.
std::string GenericFeatureFunction::GetParameter(const std::string& name) const {
  if (descriptor_ == nullptr) return std::string();
  for (const Parameter& p : descriptor_->parameter()) {
    if (p.name() == name) return p.value();
  }
  return std::string();
}

int GenericFeatureFunction::GetIntParameter(const std::string& name, int default_value) const {
  const std::string value = GetParameter(name);
  if (value.empty()) return default_value;
  return utils::ParseOrDie(value, utils::ParseInt32);
}

bool GenericFeatureFunction::GetBoolParameter(const std::string& name, bool default_value) const {
  const std::string value = GetParameter(name);
  if (value.empty()) return default_value;
  // Only these two spellings are accepted; "True" or "1" is fatal.
  if (value == "true") return true;
  if (value == "false") return false;
  LOG(FATAL) << "Illegal value '" << value << "' for bool parameter '" << name << "'";
  return false;
}

std::string GenericFeatureFunction::FunctionName() const {
  if (descriptor_ == nullptr) return std::string();
  // An explicit name wins; otherwise the name is made from the prefix and the descriptor's FML
  // text.
  if (!descriptor_->name().empty()) return descriptor_->name();
  std::string output;
  if (!prefix_.empty()) output = prefix_ + ".";
  ToFml(*descriptor_, &output);
  return utils::TrimWhitespace(output);
}

void GenericFeatureFunction::set_feature_type(FeatureType* type) {
  // Takes ownership of `type`. A second call after a type is set aborts, so pointers already
  // handed out stay valid.
  CHECK(feature_type_ == nullptr);
  feature_type_.reset(type);
}

void FeatureFunction::Evaluate(const WorkspaceSet& workspaces, const Sentence& sentence,
                               FeatureVector* result) {
  const int64_t value = Compute(workspaces, sentence);
  // -1 means "no feature here", so Compute cannot use it as a real value.
  if (value != -1) result->add(feature_type(), value);
}

bool GenericFeatureExtractor::Parse(const std::string& source) {
  FmlParser parser;
  parser.Parse(source, &descriptor_);
  return InitializeFeatureFunctions();
}

void GenericFeatureExtractor::InitializeFeatureTypes() {
  feature_types_.clear();
  GetFeatureTypes(&feature_types_);
  for (size_t i = 0; i < feature_types_.size(); ++i) {
    FeatureType* type = feature_types_[i];
    // The index is the position in the list, and ConcatEmbeddings uses it to place the embedding:
    // with 16 columns, type 1 starts 16 floats into its space. Changing the order of the functions
    // therefore changes the network's input.
    type->set_index(static_cast<int>(i));
    const int64_t domain_size = type->GetDomainSize();
    CHECK_GE(domain_size, 0) << "Illegal domain size for feature " << type->name() << ": "
                             << domain_size;
  }
}

bool FeatureExtractor::InitializeFeatureFunctions() {
  for (const FeatureFunctionDescriptor& d : descriptor_.feature()) {
    std::unique_ptr<FeatureFunction> function(FeatureFunction::Create(d.type()));
    if (function == nullptr) return false;  // Create logged the name
    function->set_extractor(this);
    // The function gets a pointer into descriptor_, which must stay unchanged while the functions
    // are in use.
    function->set_descriptor(&d);
    function->set_prefix(std::string());
    functions_.push_back(std::move(function));
  }
  return true;
}

void FeatureExtractor::GetFeatureTypes(std::vector<FeatureType*>* types) const {
  for (const auto& f : functions_) f->GetFeatureTypes(types);
}

bool FeatureExtractor::Setup(TaskContext* context) {
  for (const auto& f : functions_) {
    if (!f->Setup(context)) return false;
  }
  return true;
}

bool FeatureExtractor::Init(TaskContext* context) {
  for (const auto& f : functions_) {
    if (!f->Init(context)) return false;
  }
  // Types are collected after every function's Init has succeeded, so one created there is
  // numbered too.
  InitializeFeatureTypes();
  return true;
}

void FeatureExtractor::RequestWorkspaces(WorkspaceRegistry* registry) {
  for (const auto& f : functions_) f->RequestWorkspaces(registry);
}

void FeatureExtractor::Preprocess(WorkspaceSet* workspaces, Sentence* sentence) {
  for (const auto& f : functions_) f->Preprocess(workspaces, sentence);
}

void FeatureExtractor::ExtractFeatures(const WorkspaceSet& workspaces, const Sentence& sentence,
                                       FeatureVector* result) {
  result->reserve(static_cast<int>(feature_types_.size()));
  // Evaluate appends, so the caller has to clear `result` first.
  for (const auto& f : functions_) f->Evaluate(workspaces, sentence, result);
}

bool GenericEmbeddingFeatureExtractor::Setup(TaskContext* context) {
  // Each parameter is a list separated by semicolons; embedding_dims "16;8" gives the dimensions
  // 16 and 8.
  embedding_fml_ = utils::SplitByChar(context->Get(GetParamName("features"), ""), ';');
  embedding_names_ = utils::SplitByChar(context->Get(GetParamName("embedding_names"), ""), ';');
  embedding_dims_.clear();
  for (const std::string& dim :
       utils::SplitByChar(context->Get(GetParamName("embedding_dims"), ""), ';')) {
    embedding_dims_.push_back(utils::ParseOrDie(dim, utils::ParseInt32));
  }
  add_strings_ = context->Get(GetParamName("add_varlen_strings"), false);
  return true;
}

bool EmbeddingFeatureExtractor::Setup(TaskContext* context) {
  // Must run first: it fills the embedding_fml() list read below.
  if (!GenericEmbeddingFeatureExtractor::Setup(context)) return false;
  extractors_.clear();
  for (const std::string& fml : embedding_fml()) {
    extractors_.push_back(std::make_unique<FeatureExtractor>());
    // Parse creates the functions that Setup then walks, so the order is fixed.
    if (!extractors_.back()->Parse(fml)) return false;
    if (!extractors_.back()->Setup(context)) return false;
  }
  return true;
}

bool EmbeddingFeatureExtractor::Init(TaskContext* context) {
  for (const auto& e : extractors_) {
    if (!e->Init(context)) return false;
  }
  return true;
}

void EmbeddingFeatureExtractor::RequestWorkspaces(WorkspaceRegistry* registry) {
  for (const auto& e : extractors_) e->RequestWorkspaces(registry);
}

void EmbeddingFeatureExtractor::ExtractFeatures(Sentence* sentence,
                                                std::vector<FeatureVector>* features) {
  // The caller sizes `features`, one vector per extractor; their old contents are cleared below.
  CHECK_EQ(features->size(), extractors_.size());
  WorkspaceSet workspaces;
  workspaces.Reset(workspace_registry_);
  // All extractors preprocess before any extracts, because they share the workspaces and the
  // sentence, which are only read from then on.
  for (const auto& e : extractors_) e->Preprocess(&workspaces, sentence);
  for (size_t i = 0; i < extractors_.size(); ++i) {
    (*features)[i].clear();
    extractors_[i]->ExtractFeatures(workspaces, *sentence, &(*features)[i]);
  }
}

}  // namespace mobile
}  // namespace nlp_vetch

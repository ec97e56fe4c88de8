// The names that the OCR library's units register at load, read back from the
// registries themselves: a binary linked with the same units as libocr lists
// what libocr holds.
#ifndef TOOLS_OCR_REGISTRY_DUMP_REGISTRY_LISTING_H_
#define TOOLS_OCR_REGISTRY_DUMP_REGISTRY_LISTING_H_

#include <string>
#include <vector>

namespace ocr {
namespace registry_dump {

// One registered class: its registry, its name and the defining-file text it
// was registered with.
struct RegisteredClass {
  std::string registry;
  std::string name;
  std::string file;
};

// One character-property alias: the alias, the class name and defining file
// it stands for.
struct RegisteredAlias {
  std::string alias;
  std::string name;
  std::string file;
};

// Every class of the eleven OCR class registries, grouped by registry in a
// fixed registry order, names sorted within a registry.
std::vector<RegisteredClass> ListClasses();
// Every alias of the character-property registry, sorted by alias.
std::vector<RegisteredAlias> ListCharPropertyAliases();
// The operator type names of the inference library's registry, sorted.
std::vector<std::string> ListOperators();

// All three as the text that tools/ocr_registry_dump prints: one line per
// entry, "<registry> <name> <file>", "alias <alias> <name> <file>" and
// "operator <name>".
std::string FormatListing();

}  // namespace registry_dump
}  // namespace ocr

#endif  // TOOLS_OCR_REGISTRY_DUMP_REGISTRY_LISTING_H_

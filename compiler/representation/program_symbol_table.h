// The symbols of a program: the names by which its code refers to buffers
// and values. In this system the table is only filled, with one buffer
// symbol per program buffer.
#ifndef COMPILER_REPRESENTATION_PROGRAM_SYMBOL_TABLE_H_
#define COMPILER_REPRESENTATION_PROGRAM_SYMBOL_TABLE_H_

#include <cstdint>
#include <map>
#include <string>

#include "compiler/representation/program_buffer.h"
#include "compiler/representation/program_properties.h"

struct SymbolInfo {
  enum Kind : int32_t {
    SYMBOL_UNKNOWN = 0,
    SYMBOL_BUFFER = 1,
  };
  static constexpr int32_t kInvalidBufferIndex = -1;

  std::string name;
  Kind kind = SYMBOL_UNKNOWN;
  // For a buffer symbol: the buffer's index in the program.
  int64_t value = 0;
  // The value lives in the program's parameter buffer.
  bool store_in_buffer = false;
  std::string buffer_name = "null";
  int32_t buffer_index = kInvalidBufferIndex;
};

class ProgramSymbolTable {
 public:
  // `properties` are those of the program that owns the table, and must
  // outlive it: the table reads whether the parameter buffers are allocated.
  explicit ProgramSymbolTable(const ProgramProperties* properties) : properties_(properties) {}

  // Adds a new symbol, or checks a repeated one against the first: fatal
  // "Conflicting symbol kind for ", "... value for ", "... property(store_in_buffer)
  // for " and the name at the first difference; an agreeing repeat changes
  // nothing. A new `store_in_buffer` symbol after the program's parameter
  // buffer allocation is fatal "Cannot add a symbol in buffer after parameter
  // buffer allocation".
  void AddSymbol(const SymbolInfo& symbol);
  // A SYMBOL_BUFFER symbol named after the buffer with value `index`.
  void AddBufferSymbol(const ProgramBuffer& buffer, int32_t index);

  const std::map<std::string, SymbolInfo>& symbols() const { return symbols_; }

 private:
  const ProgramProperties* properties_;
  std::map<std::string, SymbolInfo> symbols_;
};

#endif  // COMPILER_REPRESENTATION_PROGRAM_SYMBOL_TABLE_H_

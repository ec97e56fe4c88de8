/*
 * Fills the table under a one-definition rule: the first symbol of a name is stored, and a later
 * one is just compared with it. Buffer symbols take the same path, so reusing a buffer name with
 * another index is a conflict.
 */
#include "compiler/representation/program_symbol_table.h"

#include "base/logging.h"

void ProgramSymbolTable::AddSymbol(const SymbolInfo& symbol) {
  const auto it = symbols_.find(symbol.name);
  if (it == symbols_.end()) {
    // The phase matters for new names alone; a repeat of a stored symbol is still accepted after
    // allocation.
    if (symbol.store_in_buffer) {
      // The text names the program, whose phase this is.
      CHECK_AS(!properties_->IsOptionSet(representation::kPhaseParameterBufferAllocation),
               "!program_->IsPhaseDone(representation::kPhaseParameterBufferAllocation)")
          << "Cannot add a symbol in buffer after parameter buffer allocation";
    }
    symbols_.emplace(symbol.name, symbol);
    return;
  }
  const SymbolInfo& old_symbol = it->second;
  const SymbolInfo& new_symbol = symbol;
  // buffer_name and buffer_index are not compared: a repeat differing just there is dropped
  // silently.
  CHECK_EQ(old_symbol.kind, new_symbol.kind) << "Conflicting symbol kind for " << symbol.name;
  CHECK_EQ(old_symbol.value, new_symbol.value) << "Conflicting symbol value for " << symbol.name;
  CHECK_EQ(old_symbol.store_in_buffer, new_symbol.store_in_buffer)
      << "Conflicting symbol property(store_in_buffer) for " << symbol.name;
}

void ProgramSymbolTable::AddBufferSymbol(const ProgramBuffer& buffer, int32_t index) {
  SymbolInfo symbol;
  symbol.name = buffer.name_;
  symbol.kind = SymbolInfo::SYMBOL_BUFFER;
  symbol.value = index;
  AddSymbol(symbol);
}

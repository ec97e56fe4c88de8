/*
 * Checks how the symbol table treats new, repeated and conflicting names. The table is reached
 * through a Program because the allocation phase it consults is a property of that program.
 * EXPECT_DEATH runs its statement in a child process, so a fatal insert leaves the table unchanged
 * for the checks after it.
 */
#include "compiler/representation/program_symbol_table.h"

#include "compiler/representation/program.h"
#include "gtest/gtest.h"

namespace {

SymbolInfo BufferSymbol(const std::string& name, int64_t value, bool store_in_buffer = false) {
  SymbolInfo symbol;
  symbol.name = name;
  symbol.kind = SymbolInfo::SYMBOL_BUFFER;
  symbol.value = value;
  symbol.store_in_buffer = store_in_buffer;
  return symbol;
}

TEST(ProgramSymbolTableTest, AgreeingRepeatChangesNothing) {
  Program program("p");
  ProgramSymbolTable* table = program.mutable_symbol_table();
  table->AddSymbol(BufferSymbol("a", 0));
  SymbolInfo repeat = BufferSymbol("a", 0);
  // These two fields take no part in the comparison, so the repeat agrees and the first symbol's
  // defaults must survive.
  repeat.buffer_name = "other";
  repeat.buffer_index = 7;
  table->AddSymbol(repeat);
  ASSERT_EQ(table->symbols().size(), 1u);
  EXPECT_EQ(table->symbols().at("a").buffer_name, "null");
  EXPECT_EQ(table->symbols().at("a").buffer_index, SymbolInfo::kInvalidBufferIndex);
}

TEST(ProgramSymbolTableTest, PhaseTestOnlyForNewStoredSymbols) {
  Program program("p");
  ProgramSymbolTable* table = program.mutable_symbol_table();
  table->AddSymbol(BufferSymbol("stored", 3, true));
  // From here on the order matters: "stored" was added before the phase, so its repeat passes,
  // while the new stored symbol "late" is fatal.
  program.properties().SetIntegerProperty(representation::kPhaseParameterBufferAllocation, 1);
  table->AddSymbol(BufferSymbol("plain", 4));
  table->AddSymbol(BufferSymbol("stored", 3, true));
  EXPECT_EQ(table->symbols().size(), 2u);
  EXPECT_DEATH(table->AddSymbol(BufferSymbol("late", 5, true)),
               "Check failed: !program_->IsPhaseDone\\(representation::"
               "kPhaseParameterBufferAllocation\\) Cannot add a symbol in buffer after parameter "
               "buffer allocation");
}

TEST(ProgramSymbolTableDeathTest, ConflictsNameTheSymbol) {
  Program program("p");
  ProgramSymbolTable* table = program.mutable_symbol_table();
  table->AddSymbol(BufferSymbol("a", 0));
  EXPECT_DEATH(table->AddSymbol(BufferSymbol("a", 1)),
               "old_symbol.value == new_symbol.value \\(0 vs. 1\\) Conflicting symbol value for a");
  // Kind is compared before value and store_in_buffer; here it is the sole difference.
  SymbolInfo other_kind = BufferSymbol("a", 0);
  other_kind.kind = SymbolInfo::SYMBOL_UNKNOWN;
  EXPECT_DEATH(table->AddSymbol(other_kind), "Conflicting symbol kind for a");
  EXPECT_DEATH(table->AddSymbol(BufferSymbol("a", 0, true)),
               "Conflicting symbol property\\(store_in_buffer\\) for a");
}

}  // namespace

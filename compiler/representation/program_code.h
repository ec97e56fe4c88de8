// The code of a program: its instruction list and the form of its items.
// A processor model runs a program through this part alone, so it needs
// nothing else of the program (program.h).
#ifndef COMPILER_REPRESENTATION_PROGRAM_CODE_H_
#define COMPILER_REPRESENTATION_PROGRAM_CODE_H_

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "compiler/representation/instruction.h"

class ProgramCode {
 public:
  ProgramCode() = default;
  ProgramCode(const ProgramCode&) = delete;
  ProgramCode& operator=(const ProgramCode&) = delete;

  // 0: the code items are instructions; other forms hold blocks of them.
  int32_t code_form() const { return code_form_; }
  void set_code_form(int32_t form) { code_form_ = form; }
  const std::vector<std::unique_ptr<Instruction>>& code() const { return code_; }
  void AddCode(std::unique_ptr<Instruction> item) { code_.push_back(std::move(item)); }

 protected:
  ~ProgramCode() = default;

 private:
  int32_t code_form_ = 3;
  std::vector<std::unique_ptr<Instruction>> code_;
};

#endif  // COMPILER_REPRESENTATION_PROGRAM_CODE_H_

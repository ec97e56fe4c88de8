// Completion of a partly typed flag name for a shell: prints the candidates
// grouped by how closely their files relate to the program, then exits.
#ifndef BASE_COMMANDLINEFLAGS_COMPLETIONS_H_
#define BASE_COMMANDLINEFLAGS_COMPLETIONS_H_

#include <cstdint>
#include <string>

namespace base {

namespace completion_settings {
// The word to complete; empty means no request.
extern std::string completion_word;
// Terminal width used to pad and cut candidate lines.
extern int32_t completion_columns;
}  // namespace completion_settings

// Does nothing when completion_word is empty; otherwise prints the candidates
// on standard output and exits with status 0.
void HandleCompletionRequest();

// Removes the last character of `text` when it is `c`; returns whether it did.
bool RemoveTrailingChar(std::string* text, char c);

}  // namespace base

#endif  // BASE_COMMANDLINEFLAGS_COMPLETIONS_H_

// SubjectOptions: the option codes a sender may put into a mail's subject in square
// brackets, e.g. "Hello [PA:1][OR:ABC]". The subject is outside input; the parser
// only cuts and copies text.
//
// Stateless; any thread.
#pragma once

#include <string>
#include <vector>

namespace zev {

struct TSubjectOption {
  std::string Code;   // the two characters after "[", upper-cased
  std::string Value;  // the text after the separator up to "]", unchanged
};

// Reads the options out of subject and removes each one read (also those with an
// unknown code). Reading stops when no "[" stands before the first "]".
std::vector<TSubjectOption> ReadSubjectOptions(std::string& subject);

// The value of the last option with that code; "" when there is none. found, when
// given, tells whether there was one.
std::string OptionValue(const std::vector<TSubjectOption>& options, const std::string& code,
                        bool* found = nullptr);

}  // namespace zev

/*
 * Cuts bracketed options out of a mail subject one at a time and splits each into an upper-cased
 * two-character code and a value; OptionValue then looks one up by code, and the last match wins.
 */
#include "zevdist/convert/SubjectOptions.h"

#include <cctype>

#include "platform/Ascii.h"

namespace zev {

std::vector<TSubjectOption> ReadSubjectOptions(std::string& subject) {
  std::vector<TSubjectOption> options;
  for (;;) {
    const size_t open = subject.find('[');
    const size_t close = subject.find(']');
    if (open == std::string::npos || close == std::string::npos || open > close) break;
    // Example: "Hi [pa:1]" gives inner "pa:1", code "PA" and value "1", and leaves "Hi "; "[PA:]"
    // gives an empty value.
    const std::string inner = subject.substr(open + 1, close - open - 1);
    TSubjectOption option;
    option.Code = inner.substr(0, 2);
    option.Code = UpperAscii(option.Code);
    // The character after the code is a separator, whatever it is.
    option.Value = inner.size() > 3 ? inner.substr(3) : "";
    options.push_back(std::move(option));
    subject.erase(open, close - open + 1);
  }
  return options;
}

std::string OptionValue(const std::vector<TSubjectOption>& options, const std::string& code,
                        bool* found) {
  std::string value;
  bool any = false;
  for (const auto& o : options) {
    if (o.Code == code) {
      value = o.Value;
      any = true;
    }
  }
  if (found) *found = any;
  return value;
}

}  // namespace zev

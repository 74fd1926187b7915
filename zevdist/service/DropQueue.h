// DropQueue: the mail files waiting in the drop directory, listed once and handed
// out one by one in name order. A pass then costs one stat instead of a listing
// whose length grows with the backlog. The directory is listed again when the
// queue has run dry or the directory changed; a file a pass left in place is handed
// out first again, as the next pass's candidate.
//
// Threads: the service thread only. Failure: a directory that cannot be read is an
// empty queue.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace zev {

struct TDropFile {
  std::string Name;        // without directory
  std::string NativeName;  // where it is on this machine
  int64_t Size = 0;
  bool Gone = false;  // listed, but no longer there at its turn
};

class TDropQueue {
 public:
  // The next ".eml" regular file of nativeDir, or nothing. One that was listed and
  // is gone at its turn comes out marked Gone: the pass reports it.
  std::optional<TDropFile> Next(const std::string& nativeDir);
  // Hands name out first again (its pass left it in place).
  void PutBack(const std::string& name);
  // Forgets the listing, so the next call lists the directory again.
  void Clear();
  size_t Waiting() const { return FNames.size(); }

 private:
  void List(const std::string& nativeDir);

  std::string FDir;
  std::deque<std::string> FNames;
};

}  // namespace zev

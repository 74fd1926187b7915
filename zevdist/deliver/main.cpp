// zevdeliver: the delivery command a mail server runs to hand one mail to the
// gateway's drop directory (see DeliverCommand).
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "zevdist/deliver/DeliverCommand.h"

int main(int argc, char** argv) {
  // A mail server that dies while it writes the message leaves it cut off; ending
  // with it keeps the cut message from being renamed into place (the mail server,
  // which got no status, delivers the mail again). The pipe closes a moment before
  // the signal comes, so FdInput checks the parent at the end of the input too.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  const std::vector<std::string> args(argv + 1, argv + argc);
  return zev::RunDeliverCommand(args, zev::FdInput(STDIN_FILENO), std::cout, std::cerr);
}

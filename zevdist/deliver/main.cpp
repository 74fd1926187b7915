// zevdeliver: the delivery command a mail server runs to hand one mail to the
// gateway's drop directory (see DeliverCommand).
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "zevdist/deliver/DeliverCommand.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return zev::RunDeliverCommand(args, zev::FdInput(STDIN_FILENO), std::cout, std::cerr);
}
